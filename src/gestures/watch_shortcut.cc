#include "gestures/watch_shortcut.h"

namespace kivo {

// Not built yet: the command answers with a clear failure until it is.
CommandResult watch_shortcut(ArgCursor&) { return fail(CommandError("this command is not available yet")); }

}  // namespace kivo
