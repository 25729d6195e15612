#pragma once

#include "protocol/command.h"

namespace kivo {

// The command handler: reports the bounds of the frontmost application's window.
CommandResult foreground_window_bounds(ArgCursor& args);

}  // namespace kivo
