#include "ax/replace.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>

#include "ax/attributes.h"
#include "ax/cf_text.h"
#include "ax/frontmost.h"
#include "ax/text_field.h"
#include "ax/replace_payload.h"
#include "base/utf8.h"
#include "cli/json.h"
#include "platform/platform.h"

namespace kivo {

namespace {

constexpr std::string_view MALFORMED_PAYLOAD_REASON = "malformed replacement payload";
constexpr std::string_view CHANGED_REASON = "the original text changed before writeback";
constexpr std::string_view INVALID_INPUT_TEXT = "stream did not contain valid UTF-8";

constexpr size_t READ_CHUNK = 1 << 16;

// Everything on standard input up to its end, which must be UTF-8.
Result<std::string, CommandError> read_payload() {
  // A file on standard input tells its size, so that it is read without growing the buffer.
  struct stat info;
  const bool sized = ::fstat(STDIN_FILENO, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
  std::string payload(sized ? static_cast<size_t>(info.st_size) + 1 : READ_CHUNK, '\0');
  size_t size = 0;
  while (true) {
    if (size == payload.size()) payload.resize(size + std::max(size, READ_CHUNK));
    const ssize_t n = ::read(STDIN_FILENO, payload.data() + size, payload.size() - size);
    if (n > 0) {
      size += static_cast<size_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      return fail(os_error(errno));
    }
  }
  payload.resize(size);
  if (!is_valid_utf8(payload)) return fail(CommandError(std::string(INVALID_INPUT_TEXT)));
  return payload;
}

// {"ok":true,"textAfter":<text>}, written without copying the text: it can be megabytes.
CommandResult print_success_reply(std::string_view text_after) {
  return print_reply({{R"({"ok":true,"textAfter":)"}, json_piece(text_after), {"}"}});
}

// The guarded write; gives the field's whole text afterwards, or the reason it was not made.
Result<std::string> replace(std::string_view kind, std::string_view payload) {
  if (!AXIsProcessTrusted()) return fail(std::string(NOT_TRUSTED_REASON));
  const std::optional<ReplacementPayload> split = split_replacement_payload(payload);
  if (!split) return fail(std::string(MALFORMED_PAYLOAD_REASON));
  const auto [expected, replacement] = *split;

  auto element = focused_element();
  if (!element) return fail(std::move(element).error());
  const std::string_view target = replacement_target(kind);
  {
    auto current = copy_attribute_text(*element, target);
    if (!current) return fail(std::move(current).error());
    if (*current != expected) return fail(std::string(CHANGED_REASON));
  }
  {
    auto value = cfstring_from_text(replacement);
    if (!value) return fail(std::move(value).error());
    if (auto written = set_attribute(*element, target, value->get()); !written) {
      return fail(std::move(written).error());
    }
  }
  // Nothing checks that the field took the text: the reply shows what it holds now, or nothing
  // when that cannot be read back.
  auto after = copy_attribute_text(*element, VALUE_ATTRIBUTE);
  return after ? std::move(*after) : std::string();
}

}  // namespace

CommandResult ax_replace(ArgCursor& args) {
  auto kind_argument = args.next();
  if (!kind_argument) return fail(kind_argument.error());
  const std::string_view kind = replacement_kind(kind_argument->value_or(""));
  auto payload = read_payload();
  if (!payload) return fail(payload.error());
  const Result<std::string> text_after = replace(kind, *payload);
  if (text_after) return print_success_reply(*text_after);
  return print_reply(failure_reply(text_after.error()));
}

}  // namespace kivo
