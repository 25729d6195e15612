#pragma once

#include "cli/command.h"

namespace kivo {

// The command handler: reports the bounds of the frontmost application's window.
CommandResult foreground_window_bounds(ArgCursor& args);

}  // namespace kivo
