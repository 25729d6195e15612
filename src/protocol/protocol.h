// What the parent application checks to know it speaks to a helper it understands.
#pragma once

#include <string_view>

namespace kivo {

inline constexpr std::string_view HEALTH_REPLY =
    R"({"ok":true,"protocol":1,"version":"0.2.0","platform":"macos"})";
// The same protocol number as in the health reply.
inline constexpr std::string_view READY_EVENT_LINE =
    R"({"event":"ready","protocol":1,"editorHistory":false})";

}  // namespace kivo
