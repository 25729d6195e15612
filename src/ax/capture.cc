#include "ax/capture.h"

#include <optional>
#include <string>
#include <string_view>

#include "ax/attributes.h"
#include "ax/field_command.h"
#include "ax/frontmost.h"
#include "ax/vocabulary.h"
#include "base/utf8.h"
#include "protocol/reply.h"

namespace kivo {

namespace {

constexpr std::string_view SELECTION_READ_ONLY_REASON = "selection is read-only";
constexpr std::string_view EMPTY_TEXT_REASON = "focused text is empty";
constexpr std::string_view FIELD_READ_ONLY_REASON = "field is read-only";

constexpr std::string_view FULL_TEXT_KIND = "full-text";

struct Captured {
  std::string_view kind;
  int32_t pid;
  std::string text;
};

// {"ok":true,"kind":<kind>,"pid":<pid>,"text":<text>}, written without copying the text: it
// can be megabytes.
CommandResult print_success_reply(const Captured& captured) {
  return print_reply({{R"({"ok":true,"kind":")"},
                      {captured.kind},
                      {R"(","pid":)"},
                      {json_int(captured.pid)},
                      {R"(,"text":)"},
                      json_piece(captured.text),
                      {"}"}});
}

// Why the field's attribute cannot be written: read-only, unless the application was not asked
// (it stopped answering, or the command's time was up), which is a failed read.
std::string not_settable_reason(const AxElement& field, std::string_view read_only_reason) {
  return std::string(field.gave_up() ? READ_FAILED_TEXT : read_only_reason);
}

// The reads of the field, in order; the first failure decides the reason.
Result<Captured> capture(const AxElement& field) {
  // The reply shows this second answer; an application gone by now shows as 0.
  const auto pid_now = frontmost_pid();
  const int32_t pid = pid_now ? *pid_now : 0;

  // Any failure to read the selection only sends us on to the whole text.
  if (auto selected = copy_attribute_text(field, SELECTED_TEXT_ATTRIBUTE);
      selected && !selected->empty()) {
    if (!is_attribute_settable(field, SELECTED_TEXT_ATTRIBUTE)) {
      return fail(not_settable_reason(field, SELECTION_READ_ONLY_REASON));
    }
    return Captured{SELECTION_KIND, pid, std::move(*selected)};
  }
  auto text = copy_attribute_text(field, VALUE_ATTRIBUTE);
  if (!text) return fail(std::move(text).error());
  if (trim_unicode_white_space(*text).empty()) return fail(std::string(EMPTY_TEXT_REASON));
  if (!is_attribute_settable(field, VALUE_ATTRIBUTE)) {
    return fail(not_settable_reason(field, FIELD_READ_ONLY_REASON));
  }
  return Captured{FULL_TEXT_KIND, pid, std::move(*text)};
}

}  // namespace

CommandResult ax_capture(ArgCursor&) {
  return reply_with(on_focused_field(no_input_to_check, capture), print_success_reply,
                    FailureReply::REASON_AND_BUNDLE_ID);
}

}  // namespace kivo
