// The two inputs of a replacement, decided before anything touches the field: the payload split
// and the kind argument's target attribute.
#pragma once

#include <optional>
#include <string_view>

namespace kivo {

struct ReplacementPayload {
  std::string_view expected;     // never holds a NUL
  std::string_view replacement;  // may hold further NULs, which are written as they are
};

// Splits standard input's bytes at the first NUL; nothing when there is none.
std::optional<ReplacementPayload> split_replacement_payload(std::string_view payload);

// The kind with every leading repetition of "--kind=" removed.
std::string_view replacement_kind(std::string_view kind_argument);

// AXSelectedText for exactly the kind "selection", AXValue for every other kind.
std::string_view replacement_target(std::string_view kind);

}  // namespace kivo
