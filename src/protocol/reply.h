// Reply lines: one compact JSON object filled into a fixed template from rendered values
// (protocol/json.h), written whole to the parent's pipe.
#pragma once

#include <initializer_list>
#include <string_view>

#include "protocol/command.h"
#include "protocol/json.h"

namespace kivo {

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

}  // namespace kivo
