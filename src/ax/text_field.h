// What both text commands name alike: the focused field's two text attributes, the kind word for
// a selection, and the reason they give when the process is not trusted for Accessibility.
#pragma once

#include <string_view>

namespace kivo {

inline constexpr std::string_view VALUE_ATTRIBUTE = "AXValue";
inline constexpr std::string_view SELECTED_TEXT_ATTRIBUTE = "AXSelectedText";

// The kind a capture of the selection reports, and the kind that makes a replacement write the
// selection.
inline constexpr std::string_view SELECTION_KIND = "selection";

inline constexpr std::string_view NOT_TRUSTED_REASON = "accessibility not granted";

}  // namespace kivo
