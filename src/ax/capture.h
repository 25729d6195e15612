#pragma once

#include "protocol/command.h"

namespace kivo {

// The command handler: reports the selected or whole text of the focused text field.
CommandResult ax_capture(ArgCursor& args);

}  // namespace kivo
