#include "cli/commands.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>

#include "ax/capture.h"
#include "ax/replace.h"
#include "cli/permissions.h"
#include "display/foreground_display.h"
#include "protocol/arg_cursor.h"
#include "protocol/output.h"
#include "protocol/protocol.h"
#include "protocol/reply.h"
#include "watcher/watch_shortcut.h"

namespace kivo {

namespace {

CommandResult health(ArgCursor&) { return print_reply({{HEALTH_REPLY}}); }

// Commands the parent may still send but that have nothing to do on this platform.
CommandResult nothing_to_do(ArgCursor&) { return {}; }

CommandResult capture_elsewhere(ArgCursor&) {
  return fail(CommandError("capture is only available on Windows"));
}
CommandResult focus_elsewhere(ArgCursor&) {
  return fail(CommandError("focus is only available on Windows"));
}
CommandResult replace_elsewhere(ArgCursor&) {
  return fail(CommandError("replace is only available on Windows"));
}

constexpr Command COMMANDS[] = {
    {"health", health},
    {"permissions", permissions},
    {"ax-capture", ax_capture},
    {"ax-replace", ax_replace},
    {"foreground-display", foreground_window_bounds},
    {"watch-shortcut", watch_shortcut},
    {"inspect-focus", nothing_to_do},
    {"inspect-text-ranges", nothing_to_do},
    {"compat-capture", nothing_to_do},
    {"compat-replace", nothing_to_do},
    {"capture", capture_elsewhere},
    {"focus", focus_elsewhere},
    {"replace", replace_elsewhere},
    {"replace-checked", replace_elsewhere},
};

// Memory the system will not give ends the run as a failed read does, wherever a handler asked
// for it: the handler stops there, before anything it would have written afterwards.
CommandResult run_handler(CommandHandler handler, ArgCursor& args) {
  try {
    return handler(args);
  } catch (const std::bad_alloc&) {
    return fail(os_error(ENOMEM));
  }
}

}  // namespace

std::span<const Command> command_table() { return COMMANDS; }

CommandResult run_command(ArgCursor& args) {
  auto word = args.next();
  if (!word) return fail(word.error());
  if (word->has_value()) {
    for (const Command& command : command_table()) {
      if (command.word == **word) return run_handler(command.handler, args);
    }
  }
  return fail(CommandError(std::string(USAGE_TEXT)));
}

int finish_command(const CommandResult& outcome) {
  std::fflush(stdout);
  if (outcome.ok()) return 0;
  // One write of text and line feed, so that the line is never split; if even standard error
  // cannot take it, the exit status still tells.
  const std::string line = outcome.error().text + "\n";
  (void)write_all(STDERR_FILENO, line);
  return 1;
}

}  // namespace kivo
