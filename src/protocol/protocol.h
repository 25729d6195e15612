// What the parent application checks to know it speaks to a helper it understands.
#pragma once

#include <string_view>

namespace kivo {

// KIVO_VERSION, the helper's release, is the project's version in CMakeLists.txt, which the
// build passes in.
#ifndef KIVO_VERSION
#error "KIVO_VERSION is set by the build from the project's version"
#endif

inline constexpr std::string_view HEALTH_REPLY =
    R"({"ok":true,"protocol":1,"version":")" KIVO_VERSION R"(","platform":"macos"})";
// The same protocol number as in the health reply.
inline constexpr std::string_view READY_EVENT_LINE =
    R"({"event":"ready","protocol":1,"editorHistory":false})";

}  // namespace kivo
