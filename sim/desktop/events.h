// Core Graphics events and event sources as the program holds them (sim/macos/events.cc makes
// and posts them).
//
// Guarded by state().mutex.
#pragma once

#include <map>
#include <memory>

#include "platform/platform.h"
#include "sim/desktop/state.h"

namespace kivo_sim {

// How long a post suppresses the user's input when its source did not say otherwise.
inline constexpr double DEFAULT_SUPPRESSION_INTERVAL_S = 0.25;

// What an event source sets about the user's input after its posts. Shared by the source and
// the events tied to it, as an event retains its source.
struct SourceSettings {
  CGEventSourceStateID state = kCGEventSourceStateCombinedSessionState;
  double suppression_interval_s = DEFAULT_SUPPRESSION_INTERVAL_S;
  // By suppression state: the classes of local events let through while it lasts.
  CGEventFilterMask filter[2] = {0, 0};
};

struct EventSourceObject final : Object {
  EventSourceObject() : Object(Kind::EventSource) {}
  void released() override { settings.reset(); }
  std::shared_ptr<SourceSettings> settings;
};

struct EventObject final : Object {
  EventObject() : Object(Kind::Event) {}
  CGEventType type = kCGEventNull;
  CGEventFlags flags = 0;
  std::map<CGEventField, int64_t> fields;
  std::shared_ptr<SourceSettings> source;  // null: the system's default source
};

}  // namespace kivo_sim
