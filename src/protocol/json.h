// Reply lines: one compact JSON object filled into a fixed template, and the renderers of the
// values that go into its slots.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "protocol/command.h"

namespace kivo {

// A complete JSON string literal, quotes and escapes included. Inserted into a template as is.
class JsonText {
 public:
  explicit JsonText(std::string literal) : literal_(std::move(literal)) {}
  std::string_view view() const { return literal_; }
  const std::string& str() const { return literal_; }

 private:
  std::string literal_;
};

// The JSON string literal of a UTF-8 text. Never fails.
JsonText json_string(std::string_view text);

// Appends the JSON string literal of `text` to `out`, so that a reply can be built without a
// copy of a large text.
void append_json_string(std::string& out, std::string_view text);

// Bytes the literal of `text` will take, so that a reply can reserve its size exactly.
size_t json_string_size(std::string_view text);

// {"ok":false,"reason":<reason>}
std::string failure_reply(std::string_view reason);

// Writes the reply and one line feed to standard output, whole: a pipe that is full is waited
// for. A write that fails for good fails the run with the system's text (os_error); the bytes
// written before it stay written.
[[nodiscard]] CommandResult print_reply(std::string_view reply);

// One piece of a reply line: template text written as is, or a text written as its JSON string
// literal. A reply of pieces goes out without ever being copied whole, so that a field's text of
// megabytes is held once.
struct ReplyPiece {
  std::string_view bytes;
  bool as_json_string = false;
};
inline ReplyPiece json_piece(std::string_view text) { return {text, true}; }

// Writes the pieces in order and one line feed to standard output, as print_reply above.
[[nodiscard]] CommandResult print_reply(std::initializer_list<ReplyPiece> pieces);

std::string_view json_bool(bool value);
inline constexpr std::string_view JSON_NULL = "null";
std::string json_int(int32_t value);
std::string json_uint8(uint8_t value);
// Shortest digits that read back as the same double, positional, never an exponent; "-0" for
// negative zero; NaN, inf and -inf as those words.
std::string json_number(double value);

}  // namespace kivo
