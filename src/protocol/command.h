// What every command handler takes and gives.
#pragma once

#include <cstring>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kivo {

// The text of a failed run: written to standard error with a line feed, exit status 1.
struct CommandError {
  std::string text;

  CommandError() = default;
  // Implicit, so that a handler fails with its text as it is.
  CommandError(std::string t) : text(std::move(t)) {}  // NOLINT(google-explicit-constructor)
  CommandError(const char* t) : text(t) {}             // NOLINT(google-explicit-constructor)
};

using CommandResult = Result<void, CommandError>;

// A failure the system reported, as its own description and the error number: "Broken pipe (os
// error 32)". Every failed read of standard input and every failed write of a reply says it so.
inline CommandError os_error(int code) {
  return CommandError(std::string(std::strerror(code)) + " (os error " + std::to_string(code) +
                      ")");
}

// The command line as a handler reads it (protocol/arg_cursor.h).
class ArgCursor;

using CommandHandler = CommandResult (*)(ArgCursor&);

}  // namespace kivo
