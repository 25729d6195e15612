// The recogniser's invariants (tests/support/recogniser_invariants.h) over timelines that the
// fuzzer writes: the table, every key event, modifier change and delay come from its bytes. A
// broken invariant aborts with the timeline on standard error.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/recogniser_model.h"

namespace {

constexpr int MAX_STEPS = 500;

// Two bytes a choice; zero once the input is used up.
class ByteChoices final : public kivo::model::ModelChoices {
 public:
  ByteChoices(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint64_t next() override {
    uint16_t value = 0;
    if (size_ - at_ >= sizeof value) {
      std::memcpy(&value, data_ + at_, sizeof value);
      at_ += sizeof value;
    } else {
      at_ = size_;
    }
    return value;
  }
  bool exhausted() const override { return at_ == size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteChoices choices(data, size);
  kivo::model::ModelRun run(choices);
  const std::string problem = run.run(MAX_STEPS);
  if (!problem.empty()) {
    std::fprintf(stderr, "%s\n%s", problem.c_str(), run.describe().c_str());
    std::abort();
  }
  return 0;
}
