#include "ax/replace_payload.h"

#include "ax/vocabulary.h"

namespace kivo {

namespace {

constexpr std::string_view KIND_PREFIX = "--kind=";

}  // namespace

std::optional<ReplacementPayload> split_replacement_payload(std::string_view payload) {
  const size_t nul = payload.find('\0');
  if (nul == std::string_view::npos) return std::nullopt;
  return ReplacementPayload{payload.substr(0, nul), payload.substr(nul + 1)};
}

std::string_view replacement_kind(std::string_view kind_argument) {
  while (kind_argument.starts_with(KIND_PREFIX)) kind_argument.remove_prefix(KIND_PREFIX.size());
  return kind_argument;
}

std::string_view replacement_target(std::string_view kind) {
  return kind == SELECTION_KIND ? SELECTED_TEXT_ATTRIBUTE : VALUE_ATTRIBUTE;
}

}  // namespace kivo
