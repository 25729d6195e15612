/*
 * Rethrows the exception being handled to sort it by type, from the specific handlers down to the
 * catch-all.
 */
#include "watcher/exception_failure.h"

#include <cerrno>
#include <new>
#include <string>
#include <system_error>

namespace kivo {

std::optional<CommandError> failure_of_current_exception() noexcept {
  try {
    try {
      throw;
    } catch (const std::bad_alloc&) {
      return os_error(ENOMEM);
    } catch (const std::system_error& error) {
      // Codes of these two categories are errno values here; another category's number would name
      // the wrong system error, so its text is used.
      if (error.code().category() == std::generic_category() ||
          error.code().category() == std::system_category()) {
        return os_error(error.code().value());
      }
      return CommandError(std::string("watcher failed: ") + error.what());
    } catch (const std::exception& error) {
      return CommandError(std::string("watcher failed: ") + error.what());
    } catch (...) {
      return CommandError("watcher failed");
    }
  } catch (...) {
    // Not even the failure's text could be made.
    return std::nullopt;
  }
}

}  // namespace kivo
