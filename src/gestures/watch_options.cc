/*
 * Drains the argument cursor in one pass, copying the text after each known prefix into owned
 * strings; an error from the cursor ends the pass and drops what was gathered.
 */
#include "gestures/watch_options.h"

#include <string_view>

#include "protocol/arg_cursor.h"

namespace kivo {
namespace {

// The equals sign belongs to the prefix, so a bare "--invoke" does not match.
constexpr std::string_view INVOKE_OPTION = "--invoke=";
constexpr std::string_view MODES_OPTION = "--modes=";

}  // namespace

Result<WatchOptions, CommandError> read_watch_options(ArgCursor& args) {
  WatchOptions options;
  for (;;) {
    Result<std::optional<std::string_view>, CommandError> next = args.next();
    if (!next.ok()) return fail(std::move(next).error());
    const std::optional<std::string_view> element = *next;
    if (!element) return options;
    if (element->starts_with(INVOKE_OPTION)) {
      // "--invoke=" alone stores an empty string, which still counts as present.
      options.invoke_text = std::string(element->substr(INVOKE_OPTION.size()));
    } else if (element->starts_with(MODES_OPTION)) {
      options.modes_text = std::string(element->substr(MODES_OPTION.size()));
    }
  }
}

}  // namespace kivo
