#pragma once

#include "protocol/command.h"

namespace kivo {

// The command handler: runs the gesture watcher until it is told to stop.
CommandResult watch_shortcut(ArgCursor& args);

}  // namespace kivo
