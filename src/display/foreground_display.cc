#include "display/foreground_display.h"

namespace kivo {

// Not built yet: the command answers with a clear failure until it is.
CommandResult foreground_window_bounds(ArgCursor&) { return fail(CommandError("this command is not available yet")); }

}  // namespace kivo
