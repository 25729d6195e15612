// The simulated desktop's process-wide state: the model, the Core Foundation object registry
// with its ownership accounting, the call log, fault injection and the permission requests.
//
// Every platform function takes the lock once, does its work and releases it; none calls back
// into the program while holding it.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/platform.h"
#include "sim/desktop/model.h"

namespace kivo_sim {

enum class Kind : uint8_t {
  String,
  Number,
  Boolean,
  Array,
  Dictionary,
  AxElement,
  AxValue,
  MachPort,
  RunLoopSource,
  Event,
  EventSource,
  NotificationCenter,
};

// Who will release an object.
enum class Owner : uint8_t {
  Program,   // handed out under the Create or Copy rule: counted until released
  Parent,    // lives inside a collection and dies with it
  Constant,  // a framework constant: never released
  System,    // lent to the program for one call (an event handed to a tap): never released by it
};

struct Object {
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
  // Called when the object is freed; it stays allocated a while (quarantine) but lets go of
  // what it shares.
  virtual void released() {}
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  const Kind kind;
  Owner owner = Owner::Program;
};

struct StringObject final : Object {
  StringObject() : Object(Kind::String) {}
  SharedUnits units;
};

struct NumberObject final : Object {
  NumberObject() : Object(Kind::Number) {}
  Number value;
};

struct BooleanObject final : Object {
  BooleanObject() : Object(Kind::Boolean) {}
  bool value = false;
};

struct ArrayObject final : Object {
  ArrayObject() : Object(Kind::Array) {}
  std::vector<Object*> items;  // owned (Owner::Parent); null items allowed
};

struct DictionaryObject final : Object {
  DictionaryObject() : Object(Kind::Dictionary) {}
  // Keys and values are owned (Owner::Parent) unless `borrowed` is set, as for a dictionary
  // the program created from its own objects.
  std::vector<std::pair<Object*, Object*>> entries;
  bool borrowed = false;
};

struct AxElementObject final : Object {
  AxElementObject() : Object(Kind::AxElement) {}
  bool is_application = false;
  bool is_system_wide = false;
  std::string key;  // app key or element key; empty for an application no scenario app has
  // The application whose element this is: for an element read from another one, that one's;
  // empty when no scenario application has it.
  std::string app_key;
  int32_t pid = 0;  // applications only
  // What AXUIElementSetMessagingTimeout set on this very object; none: the process-wide one.
  std::optional<double> messaging_timeout_s;
};

struct AxValueObject final : Object {
  AxValueObject() : Object(Kind::AxValue) {}
  AXValueType type = kAXValueTypeCGPoint;
  double a = 0, b = 0;
};

class State {
 public:
  std::mutex mutex;

  Desktop desktop;  // guarded by mutex

  // Registers an object handed to the program (or, with another owner, kept by the simulation).
  // REQUIRES: mutex held.
  template <typename T>
  T* make(Owner owner = Owner::Program) {
    auto object = std::make_unique<T>();
    object->owner = owner;
    T* raw = object.get();
    live_.emplace(raw, std::move(object));
    return raw;
  }

  // The live object behind a reference, or null when it was never made or is already freed.
  // REQUIRES: mutex held.
  Object* find(const void* ref) const;

  // Like find, but a reference that is not a live object of the kind is a fault of the program:
  // it is reported and the process aborts, as the real frameworks would crash.
  // REQUIRES: mutex held.
  template <typename T>
  T* expect(const void* ref, Kind kind, const char* function) {
    Object* object = find(ref);
    if (object == nullptr || object->kind != kind) bad_reference(function);
    return static_cast<T*>(object);
  }
  [[noreturn]] void bad_reference(const char* function) const;

  // CFRelease. REQUIRES: mutex held.
  void release(const void* ref);

  // Frees an object the simulation lent out (Owner::System) once the loan is over.
  // REQUIRES: mutex held.
  void retire(const void* ref);

  // Registers a framework constant. REQUIRES: mutex held.
  void add_constant(Object* constant);

  // Counts a call by the program and tells whether the scenario makes it fail.
  // REQUIRES: mutex held.
  bool next_call_fails(const char* function);
  // How many calls of `function` the program has made, as `faults` numbers them (whether or not
  // the calls are kept). REQUIRES: mutex held.
  int64_t calls_counted(std::string_view function) const {
    const auto it = call_counts_.find(function);
    return it == call_counts_.end() ? 0 : it->second;
  }

  // Appends one line to the report's calls, when they are kept. REQUIRES: mutex held.
  void log_call(std::string line);

  // Whether log_call keeps its lines. Only a report reads them, and a watcher that runs all day
  // would otherwise hold a string for every call it made: the lifecycle keeps them when a
  // report is asked for, a unit test that reads them turns this on. REQUIRES: mutex held.
  void keep_calls(bool keep) { keeps_calls_ = keep; }

  void record_prompt(const char* which) { prompts_.emplace_back(which); }

  // The report as the contract writes it. REQUIRES: mutex held.
  std::string report_json() const;

  int64_t live_program_objects() const;
  int64_t over_releases() const { return over_releases_; }
  const std::vector<std::string>& calls() const { return calls_; }

 private:
  void destroy(std::unique_ptr<Object> object);

  std::unordered_map<const void*, std::unique_ptr<Object>> live_;
  // Freed objects stay allocated for a while so that their addresses are not reused and a
  // second release of one is recognised as such.
  std::deque<std::unique_ptr<Object>> quarantine_;
  int64_t over_releases_ = 0;
  std::map<std::string, int64_t, std::less<>> call_counts_;
  std::vector<std::string> calls_;
  bool keeps_calls_ = false;
  std::vector<std::string> prompts_;
};

// The one simulation of this process. Never destroyed, so that threads still running at exit
// can use it safely.
State& state();

}  // namespace kivo_sim
