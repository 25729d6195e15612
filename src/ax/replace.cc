#include "ax/replace.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "ax/attributes.h"
#include "ax/field_command.h"
#include "ax/replace_payload.h"
#include "ax/vocabulary.h"
#include "base/standard_streams.h"
#include "base/utf8.h"
#include "platform/cf_text.h"
#include "platform/platform.h"
#include "protocol/arg_cursor.h"
#include "protocol/input.h"
#include "protocol/reply.h"

namespace kivo {

namespace {

constexpr std::string_view MALFORMED_PAYLOAD_REASON = "malformed replacement payload";
constexpr std::string_view CHANGED_REASON = "the original text changed before writeback";
constexpr std::string_view INVALID_INPUT_TEXT = "stream did not contain valid UTF-8";

constexpr size_t READ_CHUNK = 1 << 16;

// Standard input's bytes, held in memory that the system is asked for and may refuse: input of
// any size (a sparse file of a terabyte, a pipe that never ends) must end in a failed read, not
// an abort, so the buffer is grown with realloc, never with a throwing allocation.
class InputBytes final {
 public:
  InputBytes() = default;
  InputBytes(InputBytes&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        capacity_(std::exchange(other.capacity_, 0)),
        size_(std::exchange(other.size_, 0)) {}
  InputBytes(const InputBytes&) = delete;
  InputBytes& operator=(const InputBytes&) = delete;
  InputBytes& operator=(InputBytes&&) = delete;
  ~InputBytes() { std::free(data_); }

  // False when the system has no room for `capacity` bytes; the bytes held stay.
  [[nodiscard]] bool reserve(size_t capacity) {
    if (capacity <= capacity_) return true;
    char* grown = static_cast<char*>(std::realloc(data_, capacity));
    if (grown == nullptr) return false;
    data_ = grown;
    capacity_ = capacity;
    return true;
  }

  char* free_space() { return data_ + size_; }
  size_t free_size() const { return capacity_ - size_; }
  void add(size_t count) { size_ += count; }
  std::string_view view() const { return {data_, size_}; }

 private:
  char* data_ = nullptr;
  size_t capacity_ = 0;
  size_t size_ = 0;
};

// Room for the next read: a file on standard input tells its size, so that it is read in one
// buffer (and one byte more, to see its end); anything else doubles the buffer as it fills.
bool make_room(InputBytes& input, size_t file_size) {
  if (input.free_size() > 0) return true;
  const size_t held = input.view().size();
  if (held == 0 && file_size > 0) {
    return file_size < SIZE_MAX && input.reserve(file_size + 1);
  }
  const size_t growth = std::max(held, READ_CHUNK);
  return growth <= SIZE_MAX - held && input.reserve(held + growth);
}

// Everything on standard input up to its end, which must be UTF-8. A standard input the process
// was started without fails as a read of a closed descriptor, as it did before it was put on
// /dev/null.
Result<InputBytes, CommandError> read_payload() {
  if (standard_stream_was_closed(STDIN_FILENO)) return fail(os_error(EBADF));
  struct stat info;
  const size_t file_size =
      ::fstat(STDIN_FILENO, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0
          ? static_cast<size_t>(info.st_size)
          : 0;
  InputBytes input;
  while (true) {
    if (!make_room(input, file_size)) return fail(os_error(ENOMEM));
    const Result<size_t, int> n = read_some(STDIN_FILENO, input.free_space(), input.free_size());
    if (!n) return fail(os_error(n.error()));
    if (*n == 0) break;
    input.add(*n);
  }
  if (!is_valid_utf8(input.view())) return fail(CommandError(std::string(INVALID_INPUT_TEXT)));
  return input;
}

// {"ok":true,"textAfter":<text>}, written without copying the text: it can be megabytes.
CommandResult print_success_reply(std::string_view text_after) {
  return print_reply({{R"({"ok":true,"textAfter":)"}, json_piece(text_after), {"}"}});
}

// Nothing checks that the field took the text: the reply shows what it holds now, or nothing
// when that cannot be read back for any reason, want of memory included, since the write is
// made and the reply must say so.
std::string text_after_write(const AxElement& element) {
  try {
    auto after = copy_attribute_text(element, VALUE_ATTRIBUTE);
    return after ? std::move(*after) : std::string();
  } catch (const std::bad_alloc&) {
    return std::string();
  }
}

// The guarded write; gives the field's whole text afterwards, or the reason it was not made.
Result<std::string> replace(const AxElement& field, std::string_view target,
                            ReplacementPayload payload) {
  const auto [expected, replacement] = payload;
  {
    auto current = copy_attribute_text(field, target);
    if (!current) return fail(std::move(current).error());
    if (*current != expected) return fail(std::string(CHANGED_REASON));
  }
  {
    auto value = cfstring_from_text(replacement);
    if (!value) return fail(std::string(reason_for(value.error())));
    if (auto written = set_attribute(field, target, value->get()); !written) {
      return fail(std::move(written).error());
    }
  }
  return text_after_write(field);
}

}  // namespace

CommandResult ax_replace(ArgCursor& args) {
  auto kind_argument = args.next();
  if (!kind_argument) return fail(kind_argument.error());
  const std::string_view kind = replacement_kind(kind_argument->value_or(""));
  auto payload = read_payload();
  if (!payload) return fail(payload.error());
  const std::optional<ReplacementPayload> split = split_replacement_payload(payload->view());
  const auto well_formed = [&]() -> Result<void> {
    if (!split) return fail(std::string(MALFORMED_PAYLOAD_REASON));
    return {};
  };
  const auto write = [&](const AxElement& field) {
    return replace(field, replacement_target(kind), *split);
  };
  return reply_with(on_focused_field(well_formed, write), print_success_reply,
                    FailureReply::REASON);
}

}  // namespace kivo
