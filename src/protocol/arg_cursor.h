// The command line, as the handlers read it.
#pragma once

#include <optional>
#include <string_view>

#include "base/result.h"
#include "protocol/command.h"

namespace kivo {

inline constexpr std::string_view INVALID_ARGUMENT_TEXT =
    "command-line argument is not valid UTF-8";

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

}  // namespace kivo
