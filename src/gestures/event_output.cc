#include "gestures/event_output.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "cli/protocol.h"

namespace kivo {

namespace {

// Created on first use and never destroyed: the timer thread may write while the process exits.
std::mutex& event_output_lock() {
  static std::mutex* const lock = new std::mutex();
  return *lock;
}

// A write or flush that fails (the parent closed its end) is not retried or reported.
void write_line(std::string line) {
  line.push_back('\n');
  std::lock_guard lock(event_output_lock());
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

void write_ready_event() { write_line(std::string(READY_EVENT_LINE)); }

void write_event(std::string_view name) {
  write_line(std::string(R"({"event":")").append(name).append(R"("})"));
}

void write_select_event(uint8_t number) {
  write_line(R"({"event":"select","number":)" + std::to_string(number) + "}");
}

}  // namespace kivo
