#include <array>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "ax/vocabulary.h"
#include "display/window_bounds.h"
#include "platform/cf_ref.h"
#include "platform/cf_text.h"
#include "platform/platform.h"

namespace kivo {

namespace {

// On-screen windows only, without the desktop's own (its picture, its icons), relative to no
// window in particular.
constexpr CGWindowListOption LISTED_WINDOWS = static_cast<CGWindowListOption>(
    kCGWindowListOptionOnScreenOnly | kCGWindowListExcludeDesktopElements);

// The entry keys, made in this order.
enum Key : size_t { OWNER_PID, LAYER, BOUNDS, ALPHA, KEY_COUNT };
constexpr std::array<std::string_view, KEY_COUNT> KEY_TEXTS = {
    "kCGWindowOwnerPID", "kCGWindowLayer", "kCGWindowBounds", "kCGWindowAlpha"};

// Windows of other layers are menus, the dock, overlays: never the application's own window.
constexpr int64_t NORMAL_WINDOW_LAYER = 0;
constexpr double OPAQUE_ALPHA = 1.0;

// Values taken out of an entry are borrowed from the list and never released.
CFTypeRef value_of(CFDictionaryRef entry, const CfRef& key) {
  return CFDictionaryGetValue(entry, key.get());
}

CFNumberRef number_value(CFDictionaryRef entry, const CfRef& key) {
  CFTypeRef value = value_of(entry, key);
  if (value == nullptr || CFGetTypeID(value) != CFNumberGetTypeID()) return nullptr;
  return static_cast<CFNumberRef>(value);
}

// None when absent, not a number, or not exactly a signed 64-bit integer.
std::optional<int64_t> integer_value(CFDictionaryRef entry, const CfRef& key) {
  CFNumberRef number = number_value(entry, key);
  int64_t integer = 0;
  if (number == nullptr || !CFNumberGetValue(number, kCFNumberSInt64Type, &integer)) {
    return std::nullopt;
  }
  return integer;
}

// A window that does not say how transparent it is counts as opaque.
double alpha_value(CFDictionaryRef entry, const CfRef& key) {
  CFNumberRef number = number_value(entry, key);
  double alpha = 0;
  if (number == nullptr || !CFNumberGetValue(number, kCFNumberFloat64Type, &alpha)) {
    return OPAQUE_ALPHA;
  }
  return alpha;
}

std::optional<WindowBounds> bounds_value(CFDictionaryRef entry, const CfRef& key) {
  CFTypeRef value = value_of(entry, key);
  if (value == nullptr || CFGetTypeID(value) != CFDictionaryGetTypeID()) return std::nullopt;
  CGRect rect{};
  if (!CGRectMakeWithDictionaryRepresentation(static_cast<CFDictionaryRef>(value), &rect)) {
    return std::nullopt;
  }
  return WindowBounds{rect.origin.x, rect.origin.y, rect.size.width, rect.size.height};
}

bool is_large_enough(const WindowBounds& bounds) {
  return std::isfinite(bounds.x) && std::isfinite(bounds.y) && std::isfinite(bounds.width) &&
         std::isfinite(bounds.height) && bounds.width > 0 &&
         bounds.width >= MIN_LISTED_WINDOW_SIDE && bounds.height >= MIN_LISTED_WINDOW_SIDE;
}

// The entry's bounds when it is a window of `pid` that the user can see; the tests run in this
// order and stop at the first that fails. An entry that is not a dictionary is no window. NaN
// alpha is not a reason to skip.
std::optional<WindowBounds> qualifying_bounds(CFTypeRef item, const std::vector<CfRef>& keys,
                                              int32_t pid) {
  if (item == nullptr || CFGetTypeID(item) != CFDictionaryGetTypeID()) return std::nullopt;
  const auto entry = static_cast<CFDictionaryRef>(item);
  const std::optional<int64_t> owner = integer_value(entry, keys[OWNER_PID]);
  if (!owner || *owner != pid) return std::nullopt;
  const std::optional<int64_t> layer = integer_value(entry, keys[LAYER]);
  if (!layer || *layer != NORMAL_WINDOW_LAYER) return std::nullopt;
  if (alpha_value(entry, keys[ALPHA]) <= 0) return std::nullopt;
  const std::optional<WindowBounds> bounds = bounds_value(entry, keys[BOUNDS]);
  if (!bounds || !is_large_enough(*bounds)) return std::nullopt;
  return bounds;
}

}  // namespace

// The keys are released before the list, on every path.
Result<WindowBounds, CommandError> listed_window_bounds(int32_t pid) {
  auto list = CfRef::adopt(CGWindowListCopyWindowInfo(LISTED_WINDOWS, kCGNullWindowID));
  if (!list) return fail(CommandError(std::string(reason_for(list.error()))));
  // A list that is not an array is no list, as a null one is.
  if (CFGetTypeID(list->get()) != CFArrayGetTypeID()) {
    return fail(CommandError(std::string(NO_VALUE_TEXT)));
  }

  std::vector<CfRef> keys;
  keys.reserve(KEY_COUNT);
  for (std::string_view text : KEY_TEXTS) {
    auto key = cfstring_from_text(text);
    if (!key) return fail(CommandError(std::string(reason_for(key.error()))));
    keys.push_back(std::move(*key));
  }

  const auto windows = list->as<CFArrayRef>();
  const CFIndex count = CFArrayGetCount(windows);
  for (CFIndex index = 0; index < count; ++index) {
    if (auto bounds = qualifying_bounds(CFArrayGetValueAtIndex(windows, index), keys, pid)) {
      return *bounds;
    }
  }
  return fail(CommandError(std::string(NOT_LISTED_TEXT)));
}

}  // namespace kivo
