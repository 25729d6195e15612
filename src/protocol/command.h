// What every command handler takes and gives.
#pragma once

#include <cstring>
#include <optional>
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

// A forward-only cursor over the command line. Each element is handed out once, in order, and
// only when asked for; an element that is read must be valid UTF-8.
class ArgCursor {
 public:
  ArgCursor(int argc, const char* const* argv) : argc_(argc), argv_(argv) {}

  // The next element, or nothing once they are exhausted; an element that is not valid UTF-8
  // ends the run, since no command may carry on with an altered word.
  Result<std::optional<std::string_view>, CommandError> next();

 private:
  int argc_;
  const char* const* argv_;
  int position_ = 0;
};

using CommandHandler = CommandResult (*)(ArgCursor&);

inline constexpr std::string_view INVALID_ARGUMENT_TEXT =
    "command-line argument is not valid UTF-8";

}  // namespace kivo
