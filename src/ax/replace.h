#pragma once

#include "protocol/command.h"

namespace kivo {

// The command handler: writes replacement text back into the focused text field.
CommandResult ax_replace(ArgCursor& args);

}  // namespace kivo
