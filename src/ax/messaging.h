// How long this process waits for applications to answer accessibility requests: each request at
// most a second, and a whole command at most COMMAND_TIME_LIMIT, however many requests it makes.
#pragma once

#include <chrono>
#include <optional>

#include "platform/cf_ref.h"
#include "platform/platform.h"

namespace kivo {

// A messaging timeout as AXUIElementSetMessagingTimeout takes it: seconds in a float.
using MessagingTimeout = std::chrono::duration<float>;

// What any one accessibility request of this process may wait for its answer.
inline constexpr MessagingTimeout PROCESS_MESSAGING_TIMEOUT{1.0f};

// What a command may spend on accessibility requests in all, from its first one. A parent runs
// the commands while its user waits, and may give up on one after a few seconds; this leaves
// half a second of those for starting, the window list and the reply.
inline constexpr std::chrono::milliseconds COMMAND_TIME_LIMIT{2000};

// Less time left than this is no time: a timeout that short may be rounded to zero, and a zero
// timeout means the system's default of six seconds.
inline constexpr std::chrono::milliseconds SHORTEST_REQUEST_TIMEOUT{10};

// The process-wide timeout before anything sets one.
inline constexpr MessagingTimeout SYSTEM_MESSAGING_TIMEOUT{6.0f};

// The timeout one request may wait when `in_effect` holds for it and `time_left` remains of the
// command's time: the shorter of the two; none when less than SHORTEST_REQUEST_TIMEOUT remains,
// and the request must then not be made.
[[nodiscard]] std::optional<MessagingTimeout> request_timeout(
    MessagingTimeout in_effect, std::chrono::steady_clock::duration time_left);

// Whether a request that ended with `status` waited out its messaging timeout, timed from its
// start to its end: only then is the application busy or hung. kAXErrorCannotComplete also
// comes back at once from an application that fails one attribute or is busy for a moment, and
// such a failure is only the failed request it is. Nine tenths of the timeout count as all of
// it, since the system may round the timeout down.
[[nodiscard]] bool waited_out_timeout(AXError status, std::chrono::steady_clock::time_point start,
                                      std::chrono::steady_clock::time_point end,
                                      MessagingTimeout timeout);

// One command's time for accessibility requests, from its making to COMMAND_TIME_LIMIT later,
// and the process-wide messaging timeout that holds requests to elements without a timeout of
// their own. Shared by every element of the command (AxElement); lives on the thread that made
// it. Makes no platform call until asked to set a timeout.
class CommandDeadline final {
 public:
  explicit CommandDeadline(std::chrono::steady_clock::duration limit = COMMAND_TIME_LIMIT)
      : deadline_(std::chrono::steady_clock::now() + limit) {}
  CommandDeadline(const CommandDeadline&) = delete;
  CommandDeadline& operator=(const CommandDeadline&) = delete;

  std::chrono::steady_clock::duration time_left() const {
    return deadline_ - std::chrono::steady_clock::now();
  }

  // Sets PROCESS_MESSAGING_TIMEOUT (or the time left, when shorter) for the whole process,
  // through the system-wide element: a timeout set on any other element holds for that very
  // object only, not for the elements read from it, so that each request to a focused element
  // would otherwise wait all the time the command has left. Call it before the first request.
  void bound_accessibility_requests();

  // The process-wide timeout, lowered to `timeout` when it is longer; a failure leaves it as it
  // was. Gives the timeout in effect.
  MessagingTimeout hold_process_timeout_to(MessagingTimeout timeout);
  // The process-wide timeout in effect: the system's default until this command set one.
  MessagingTimeout process_timeout() const { return process_timeout_; }

  // Set once a request was not made because the command's time was up, or because its timeout
  // could not be brought within the time left; no later one is made.
  bool out_of_time() const { return out_of_time_; }
  void run_out_of_time() { out_of_time_ = true; }

 private:
  std::chrono::steady_clock::time_point deadline_;
  std::optional<CfRef> system_wide_;  // made when a timeout is first set
  MessagingTimeout process_timeout_ = SYSTEM_MESSAGING_TIMEOUT;
  bool out_of_time_ = false;
};

}  // namespace kivo
