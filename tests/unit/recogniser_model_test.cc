// The recogniser's invariants (recogniser_invariants.h) over thousands of seeded random
// timelines.
// Reproduce one timeline with KIVO_MODEL_SEED=<seed>.
#include "tests/support/recogniser_model.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

namespace kivo::model {
namespace {

// Timeline i takes seed first + i, so a default run covers 20261216 through 20265215 and is the
// same each time.
constexpr uint64_t FIRST_SEED = 20261216;
constexpr int TIMELINES = 4000;
constexpr int STEPS_PER_TIMELINE = 60;

class SeededChoices final : public ModelChoices {
 public:
  explicit SeededChoices(uint64_t seed) : random_(seed) {}
  uint64_t next() override { return random_(); }

 private:
  std::mt19937_64 random_;
};

TEST(RecogniserModel, RandomTimelinesKeepTheInvariants) {
  uint64_t first = FIRST_SEED;
  int count = TIMELINES;
  // A given seed replaces the base and cuts the loop to one pass, so i stays 0 and the seed runs
  // as given.
  if (const char* seed = std::getenv("KIVO_MODEL_SEED")) {
    first = std::strtoull(seed, nullptr, 10);
    count = 1;
  }
  for (int i = 0; i < count; ++i) {
    SeededChoices choices(first + i);
    ModelRun run(choices);
    const std::string problem = run.run(STEPS_PER_TIMELINE);
    if (!problem.empty()) {
      // Stops at the first failing timeline; the printed seed is the value to set for a rerun.
      ADD_FAILURE() << problem << "\nseed " << first + i << ", " << run.describe();
      return;
    }
  }
}

}  // namespace
}  // namespace kivo::model
