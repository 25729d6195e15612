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

// Bytes the literal of `text` will take, so that a reply can reserve its size exactly.
size_t json_string_size(std::string_view text);

// One piece of a reply line: template text written as is, or a text written as its JSON string
// literal. Every reply is written as pieces, so that none is ever copied whole and a field's
// text of megabytes is held once. A piece only views its bytes: a rendered value (json_int,
// json_number) may be a temporary of the call that prints the pieces.
struct ReplyPiece {
  std::string_view bytes;
  bool as_json_string = false;
};
inline ReplyPiece json_piece(std::string_view text) { return {text, true}; }

// The start of every failure reply: {"ok":false,"reason":<reason>...}
inline constexpr std::string_view FAILURE_REPLY_HEAD = R"({"ok":false,"reason":)";

// Writes the pieces in order and one line feed to `fd`, whole: a pipe that is full is waited
// for. A write that fails for good fails the run with the system's text (os_error); the bytes
// written before it stay written.
[[nodiscard]] CommandResult write_reply(int fd, std::initializer_list<ReplyPiece> pieces);

// write_reply to standard output, where every reply goes; the failure of a closed descriptor
// (EBADF) when the process was started without one.
[[nodiscard]] CommandResult print_reply(std::initializer_list<ReplyPiece> pieces);

// Prints {"ok":false,"reason":<reason>}.
[[nodiscard]] CommandResult print_failure_reply(std::string_view reason);

std::string_view json_bool(bool value);
inline constexpr std::string_view JSON_NULL = "null";
std::string json_int(int32_t value);
std::string json_uint8(uint8_t value);
// Shortest digits that read back as the same double, positional, never an exponent; "-0" for
// negative zero; NaN, inf and -inf as those words.
std::string json_number(double value);

}  // namespace kivo
