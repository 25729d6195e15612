#include "ax/replace.h"

namespace kivo {

// Not built yet: the command answers with a clear failure until it is.
CommandResult ax_replace(ArgCursor&) { return fail(CommandError("this command is not available yet")); }

}  // namespace kivo
