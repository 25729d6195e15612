// The replacement payload split and the kind rule, against what they promise: the split is at
// the first NUL, later NULs stay in the replacement, and the two parts put together with one NUL
// are the input again; the kind is the argument without every leading "--kind=", and only the
// kind "selection" targets the selected text.
//
// Input: one byte giving the kind argument's length, the kind argument, then the payload.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ax/replace_payload.h"
#include "fuzz/require.h"

namespace {

using kivo_fuzz::require;

void check_split(std::string_view payload) {
  const auto split = kivo::split_replacement_payload(payload);
  const size_t nuls = static_cast<size_t>(std::count(payload.begin(), payload.end(), '\0'));
  if (nuls == 0) {
    require(!split.has_value());
    return;
  }
  require(split.has_value());
  require(split->expected.find('\0') == std::string_view::npos);
  require(static_cast<size_t>(
              std::count(split->replacement.begin(), split->replacement.end(), '\0')) == nuls - 1);
  std::string joined(split->expected);
  joined.push_back('\0');
  joined.append(split->replacement);
  require(joined == payload);
}

void check_kind(std::string_view argument) {
  constexpr std::string_view PREFIX = "--kind=";
  const std::string_view kind = kivo::replacement_kind(argument);
  require(!kind.starts_with(PREFIX));
  require(argument.ends_with(kind));
  std::string_view removed = argument.substr(0, argument.size() - kind.size());
  while (removed.starts_with(PREFIX)) removed.remove_prefix(PREFIX.size());
  require(removed.empty());
  const std::string_view target = kivo::replacement_target(kind);
  require(target == (kind == "selection" ? "AXSelectedText" : "AXValue"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t kind_size = std::min<size_t>(data[0], size - 1);
  const std::string_view kind(reinterpret_cast<const char*>(data + 1), kind_size);
  const std::string_view payload(reinterpret_cast<const char*>(data + 1 + kind_size),
                                 size - 1 - kind_size);
  check_kind(kind);
  check_split(payload);
  return 0;
}
