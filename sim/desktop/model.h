// The simulated desktop's model: what a scenario file describes, as plain data.
//
// The scenario loader builds it, the platform functions read and change it under the
// simulation's lock, and the loader writes back what the run changed.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo_sim {

// UTF-16 text that is never changed in place, so that copies share it: a string handed out for a
// field's value holds the field's units, as a field of megabytes would otherwise be held twice.
class SharedUnits {
 public:
  SharedUnits() = default;
  // Implicit: wherever units are wanted, a string of them will do.
  SharedUnits(std::u16string units)  // NOLINT(google-explicit-constructor)
      : units_(std::make_shared<const std::u16string>(std::move(units))) {}

  std::u16string_view view() const {
    return units_ ? std::u16string_view(*units_) : std::u16string_view();
  }
  size_t size() const { return view().size(); }

  friend bool operator==(const SharedUnits& a, const SharedUnits& b) {
    return a.view() == b.view();
  }

 private:
  std::shared_ptr<const std::u16string> units_;
};

// A number as a scenario gives it: an integer, a float (NaN and infinities included), or, where
// the contract allows it, a string that models a value that is not a number at all.
struct Number {
  enum class Kind { Integer, Float, NotANumber };
  Kind kind = Kind::Integer;
  int64_t integer = 0;
  double real = 0;
  std::string text;  // Kind::NotANumber only

  static Number of_integer(int64_t v) { return {Kind::Integer, v, static_cast<double>(v), {}}; }
  static Number of_real(double v) { return {Kind::Float, 0, v, {}}; }
  double as_double() const { return kind == Kind::Integer ? static_cast<double>(integer) : real; }
};

// One attribute of an accessibility element.
struct AttributeValue {
  enum class Kind { String, Number, Boolean, Element, Point, Size, Error, Null };
  Kind kind = Kind::Null;
  SharedUnits text;      // String
  Number number;         // Number
  bool boolean = false;  // Boolean
  std::string element;   // Element: an element key
  double a = 0, b = 0;   // Point (x, y) or Size (width, height)
  int32_t error = 0;     // Error: the status a read fails with
};

struct Attribute {
  AttributeValue value;
  bool settable = false;
  bool reject_write = false;
};

using AttributeMap = std::map<std::string, Attribute>;

// An editable text field: its value and, when it has one, the selected range in UTF-16 units.
struct TextModel {
  SharedUnits value;
  bool has_selection = false;
  int64_t selection_location = 0;
  int64_t selection_length = 0;
  bool value_settable = true;
  bool selection_settable = true;
};

struct Element {
  std::optional<TextModel> text;
  AttributeMap attributes;  // overrides what `text` gives
  bool written = false;     // the run wrote to it: written back at exit
};

struct App {
  int32_t pid = 0;
  std::optional<std::string> bundle_id;  // raw bytes; need not be UTF-8
  bool create_fails = false;
  std::optional<std::string> focused_element;
  int64_t focus_fail_reads = 0;
  // How long every accessibility request to the application's elements takes to answer.
  double responds_after_ms = 0;
  AttributeMap attributes;
  bool attributes_written = false;
};

struct WindowBounds {
  bool is_rectangle = true;  // false: a value that is not a rectangle dictionary
  std::string text;          // !is_rectangle
  std::optional<Number> x, y, width, height;
};

struct WindowEntry {
  bool is_dictionary = true;  // false: a value that is not a dictionary
  std::string text;           // !is_dictionary
  std::optional<Number> owner_pid, layer, alpha;
  std::optional<WindowBounds> bounds;
};

// What the process-wide messaging timeout is until the program sets one, and again after it sets
// 0 on the system-wide element.
inline constexpr double DEFAULT_MESSAGING_TIMEOUT_S = 6;

struct Desktop {
  bool accessibility = true;
  bool input_monitoring = true;
  std::vector<std::optional<std::string>> frontmost;  // app keys; nullopt: no frontmost app
  // The item of `frontmost` that the shared workspace answered last; none before the first
  // query. Not read from the scenario: it follows the run.
  std::optional<size_t> frontmost_answered;
  // The process-wide accessibility messaging timeout in seconds. Not read from the scenario:
  // the program sets it.
  double messaging_timeout_s = DEFAULT_MESSAGING_TIMEOUT_S;
  std::map<std::string, App> apps;
  std::map<std::string, Element> elements;
  bool window_list_is_null = false;
  std::optional<std::string> window_list_text;          // a list that is not an array
  std::vector<std::optional<WindowEntry>> window_list;  // nullopt: a null entry
  std::map<std::string, std::vector<int64_t>> faults;   // function name -> failing call numbers
  bool tap_create = true;
  bool tap_run_loop_source = true;
  // Where no document says what macOS does, which answer this run gives.
  // True: the system sets field 41 of every event the program posts to the program's pid.
  // False: a posted event keeps in field 41 what it carried when it was posted.
  bool stamps_poster_pid = true;
  // False: a change of the Accessibility permission posts no notification.
  bool accessibility_notification = true;
  // True: AXIsProcessTrusted keeps its first answer for the life of the process.
  bool trust_answer_stale = false;
  // True: an active tap sees key events only with Input Monitoring as well as Accessibility.
  bool active_tap_needs_input_monitoring = true;
  // True: a post suppresses the user's key events for its source's interval.
  bool suppresses_local_events = false;
};

// The built-in desktop used when no scenario file is named.
Desktop demo_desktop();

}  // namespace kivo_sim
