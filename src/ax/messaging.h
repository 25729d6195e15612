// How long this process waits for an application to answer an accessibility request.
#pragma once

namespace kivo {

// Seconds any one accessibility request of this process may wait for its answer.
inline constexpr float PROCESS_MESSAGING_TIMEOUT = 1.0f;

// Sets PROCESS_MESSAGING_TIMEOUT for the whole process, through the system-wide element: a
// timeout set on any other element holds for that very object only, not for the elements read
// from it, so that reads of a focused element would otherwise wait the system's default of six
// seconds each. A failure is ignored: requests then wait that default. Call it before the first
// request.
void bound_accessibility_requests();

}  // namespace kivo
