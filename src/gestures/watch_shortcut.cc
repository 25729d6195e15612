#include "gestures/watch_shortcut.h"

#include "gestures/grammar.h"
#include "gestures/watch_options.h"

namespace kivo {

// Parses its gestures; the watcher itself is not built yet, so a valid set ends with a failure.
CommandResult watch_shortcut(ArgCursor& args) {
  Result<WatchOptions, CommandError> options = read_watch_options(args);
  if (!options.ok()) return fail(std::move(options).error());
  const auto view = [](const std::optional<std::string>& text) {
    return text ? std::optional<std::string_view>(*text) : std::nullopt;
  };
  Result<GestureTable, CommandError> table =
      build_gesture_table(view(options->invoke_text), view(options->modes_text));
  if (!table.ok()) return fail(std::move(table).error());
  return fail(CommandError("the gesture watcher is not available yet"));
}

}  // namespace kivo
