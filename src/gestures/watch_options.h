// The options of `watch-shortcut`: the last --invoke= and the last --modes=.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"
#include "protocol/command.h"

namespace kivo {

struct WatchOptions {
  std::optional<std::string> invoke_text;  // absent when --invoke= never occurred
  std::optional<std::string> modes_text;
};

// Takes every remaining element; a later occurrence of an option replaces the earlier one, and
// every other element is ignored.
[[nodiscard]] Result<WatchOptions, CommandError> read_watch_options(ArgCursor& args);

}  // namespace kivo
