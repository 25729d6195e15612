#include "protocol/arg_cursor.h"

#include "base/utf8.h"

namespace kivo {

Result<std::optional<std::string_view>, CommandError> ArgCursor::next() {
  if (position_ >= argc_) return std::optional<std::string_view>();
  // Advances before the check, so a rejected element is not read again.
  std::string_view element(argv_[position_++]);
  if (!is_valid_utf8(element)) return fail(CommandError(std::string(INVALID_ARGUMENT_TEXT)));
  return std::optional<std::string_view>(element);
}

}  // namespace kivo
