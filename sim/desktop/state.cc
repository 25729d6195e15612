/*
 * Keeps the registry of simulated framework objects and the bookkeeping a report is built from. An
 * object stays in `live_` until release, retire or the end of its parent passes it to `destroy`,
 * which moves it to the quarantine, where `find` no longer sees it. Call counts drive fault
 * injection separately from the call log, so faults work even when no lines are kept.
 */
#include "sim/desktop/state.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

namespace kivo_sim {

namespace {
constexpr size_t QUARANTINE_LIMIT = 1 << 16;
}  // namespace

State& state() {
  static State* const instance = new State();
  return *instance;
}

Object* State::find(const void* ref) const {
  if (ref == nullptr) return nullptr;
  auto it = live_.find(ref);
  return it == live_.end() ? nullptr : it->second.get();
}

void State::bad_reference(const char* function) const {
  std::fprintf(stderr, "simulated desktop: %s was given a released or foreign object\n", function);
  std::fflush(stderr);
  std::abort();
}

void State::add_constant(Object* constant) {
  constant->owner = Owner::Constant;
  live_.emplace(constant, std::unique_ptr<Object>(constant));
}

// Null, unknown, already freed and non-Program references change nothing but the over-release
// count; retire ignores its mismatches silently.
void State::release(const void* ref) {
  auto it = ref == nullptr ? live_.end() : live_.find(ref);
  if (it == live_.end() || it->second->owner != Owner::Program) {
    ++over_releases_;
    return;
  }
  std::unique_ptr<Object> object = std::move(it->second);
  live_.erase(it);
  destroy(std::move(object));
}

void State::retire(const void* ref) {
  auto it = live_.find(ref);
  if (it == live_.end() || it->second->owner != Owner::System) return;
  std::unique_ptr<Object> object = std::move(it->second);
  live_.erase(it);
  destroy(std::move(object));
}

void State::destroy(std::unique_ptr<Object> object) {
  object->released();
  auto drop_child = [this](Object* child) {
    if (child == nullptr) return;
    // Looks the child up by address without dereferencing it. Its entry is erased before the
    // recursion, so an item listed twice is simply not found the second time.
    auto it = live_.find(child);
    if (it == live_.end() || it->second->owner != Owner::Parent) return;
    std::unique_ptr<Object> owned = std::move(it->second);
    live_.erase(it);
    destroy(std::move(owned));
  };
  if (object->kind == Kind::Array) {
    for (Object* item : static_cast<ArrayObject*>(object.get())->items) drop_child(item);
  } else if (object->kind == Kind::Dictionary) {
    auto* dict = static_cast<DictionaryObject*>(object.get());
    if (!dict->borrowed) {
      for (auto& [key, value] : dict->entries) {
        drop_child(key);
        drop_child(value);
      }
    }
  } else if (object->kind == Kind::String) {
    // The payload can be megabytes; only the header needs to stay quarantined.
    static_cast<StringObject*>(object.get())->units = {};
  }
  quarantine_.push_back(std::move(object));
  // The 65537th entry pushes out the oldest, whose address may then be reused by a new object.
  if (quarantine_.size() > QUARANTINE_LIMIT) quarantine_.pop_front();
}

bool State::next_call_fails(const char* function) {
  auto count_it = call_counts_.find(std::string_view(function));
  if (count_it == call_counts_.end()) count_it = call_counts_.emplace(function, 0).first;
  // Numbers start at 1 and advance even without a configured fault: with faults {2}, the first
  // call passes and the second fails.
  const int64_t number = ++count_it->second;
  auto fault_it = desktop.faults.find(function);
  if (fault_it == desktop.faults.end()) return false;
  for (int64_t failing : fault_it->second) {
    if (failing == number) return true;
  }
  return false;
}

void State::log_call(std::string line) {
  if (keeps_calls_) calls_.push_back(std::move(line));
}

int64_t State::live_program_objects() const {
  int64_t count = 0;
  for (const auto& [ref, object] : live_) {
    // Collection members are left out, so an unreleased array of three owned items counts as one.
    if (object->owner == Owner::Program) ++count;
  }
  return count;
}

std::string State::report_json() const {
  nlohmann::json report = {
      {"liveObjects", live_program_objects()},
      {"overReleases", over_releases_},
      {"prompts", prompts_},
      {"calls", calls_},
  };
  // Invalid UTF-8 in a logged line is replaced, where the default handler would throw.
  return report.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace kivo_sim
