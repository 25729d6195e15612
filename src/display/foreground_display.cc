#include "display/foreground_display.h"

#include <string>
#include <utility>

#include "ax/frontmost.h"
#include "display/app_identifier.h"
#include "display/window_bounds.h"
#include "protocol/reply.h"

namespace kivo {

namespace {

constexpr std::string_view FRONTMOST_CHANGED_TEXT =
    "the frontmost application changed while reading its window";

// The accessibility API knows the window the user works in; the window list is the fallback for
// applications that do not answer it (or a missing permission), and why it failed is not kept.
Result<WindowBounds, CommandError> window_bounds(int32_t pid) {
  if (const std::optional<WindowBounds> bounds = ax_window_bounds(pid)) return *bounds;
  return listed_window_bounds(pid);
}

// {"app":<app>|null,"coordinateSpace":"dip","bounds":{"x":..,"y":..,"width":..,"height":..}}
CommandResult print_display_reply(const std::optional<std::string>& app,
                                  const WindowBounds& bounds) {
  return print_reply({{R"({"app":)"},
                      app ? json_piece(*app) : ReplyPiece{JSON_NULL},
                      {R"(,"coordinateSpace":"dip","bounds":{"x":)"},
                      {json_number(bounds.x)},
                      {R"(,"y":)"},
                      {json_number(bounds.y)},
                      {R"(,"width":)"},
                      {json_number(bounds.width)},
                      {R"(,"height":)"},
                      {json_number(bounds.height)},
                      {"}}"}});
}

}  // namespace

CommandResult foreground_window_bounds(ArgCursor&) {
  const auto pid = frontmost_pid();
  if (!pid) return fail(CommandError(pid.error()));
  const auto bounds = window_bounds(*pid);
  if (!bounds) return fail(bounds.error());

  // Bounds read while another application came to the front may belong to neither. The
  // identifier comes from the same answer as the pid checked here, so that it names the
  // application whose window was measured.
  auto current = frontmost_app();
  if (!current) return fail(CommandError(current.error()));
  if (current->pid != *pid) return fail(CommandError(std::string(FRONTMOST_CHANGED_TEXT)));

  return print_display_reply(app_identifier(std::move(current->bundle_id)), *bounds);
}

}  // namespace kivo
