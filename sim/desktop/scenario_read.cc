// Scenario files read strictly: every member known, every value of its type, every name of an
// application or element one that the file defines. The first fault found is the error.
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <set>
#include <vector>

#include "sim/desktop/failable_functions.h"
#include "sim/desktop/scenario.h"
#include "sim/desktop/utf16.h"

namespace kivo_sim {

namespace {

using nlohmann::json;

// A text value holds `repeat`s inside one another at most this deep, and no `repeat` expands past
// this many UTF-16 units; both are checked before anything is expanded, so that a scenario that
// breaks them fails at once, however large it would grow.
constexpr int MAX_TEXT_NESTING = 16;
constexpr int64_t MAX_EXPANDED_UNITS = 16'000'000;
// An application answers within a day at the latest: longer is never, for any timeout a program
// would set, and keeps every wait a duration the clock can hold.
constexpr int64_t MAX_RESPONDS_AFTER_MS = 86'400'000;

// Thrown only inside this file and caught by parse_scenario: the scenario is broken.
struct Broken {
  // The whole message as parse_scenario returns it, usually a member's path, a colon and what was
  // expected there.
  std::string text;
};

// Being noreturn, it may stand as the last statement of a function that returns a value, as in
// read_integer, and code after a failed check can rely on what was checked.
[[noreturn]] void broken(const std::string& path, const std::string& what) {
  throw Broken{path + ": " + what};
}

// Refuses a value that is not an object and any name outside `allowed`, so a misspelt member is an
// error instead of a silent default. Missing members pass, and so does an empty object: the
// callers test for presence themselves.
void only_members(const json& object, const std::string& path,
                  std::initializer_list<std::string_view> allowed) {
  if (!object.is_object()) broken(path, "expected an object");
  for (const auto& [name, value] : object.items()) {
    bool known = false;
    for (std::string_view candidate : allowed) known = known || candidate == name;
    // The message holds the member's name without its path, unlike those made by broken().
    if (!known) throw Broken{"unknown member " + name};
  }
}

bool read_bool(const json& value, const std::string& path) {
  if (!value.is_boolean()) broken(path, "expected a boolean");
  return value.get<bool>();
}

// Takes whole numbers written as integers: 5 passes, while 5.0 is a float to the parser and is
// refused.
int64_t read_integer(const json& value, const std::string& path) {
  if (value.is_number_integer()) {
    // The parser keeps a non-negative integer as unsigned 64-bit, so one above the signed maximum
    // must be refused before the conversion below, which would turn it negative.
    // 9223372036854775807 passes and 9223372036854775808 does not.
    if (value.is_number_unsigned() &&
        value.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      broken(path, "integer out of range");
    }
    return value.get<int64_t>();
  }
  broken(path, "expected an integer");
}

std::string read_string(const json& value, const std::string& path) {
  if (!value.is_string()) broken(path, "expected a string");
  return value.get<std::string>();
}

// A number, or one of the strings "NaN", "inf", "-inf". With `other_strings`, any other string
// models a value that is not a number.
Number read_number(const json& value, const std::string& path, bool other_strings) {
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    return Number::of_integer(value.get<int64_t>());
  }
  if (value.is_number()) return Number::of_real(value.get<double>());
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (text == "NaN") return Number::of_real(std::numeric_limits<double>::quiet_NaN());
    if (text == "inf") return Number::of_real(std::numeric_limits<double>::infinity());
    if (text == "-inf") return Number::of_real(-std::numeric_limits<double>::infinity());
    // The original string is kept in `text`, with both numeric fields at 0, so a reader of the
    // Number has to look at its kind first.
    if (other_strings) return Number{Number::Kind::NotANumber, 0, 0, text};
  }
  broken(path, "expected a number");
}

// The strings for NaN and the infinities are accepted for either half, since both go through
// read_number; other strings are not.
std::pair<double, double> read_pair(const json& value, const std::string& path) {
  if (!value.is_array() || value.size() != 2) broken(path, "expected two numbers");
  return {read_number(value[0], path, false).as_double(),
          read_number(value[1], path, false).as_double()};
}

// UTF-16 units of a UTF-8 text: one per character, two for those above U+FFFF.
int64_t utf16_size(std::string_view text) {
  int64_t units = 0;
  // A continuation byte (10xxxxxx) adds nothing, a lead byte adds one, and a lead byte of F0 or
  // above adds one more for the surrogate pair. The bytes C3 A9 give 1 + 0 = 1 unit, and F0 9F 98
  // 80 give 2 + 0 + 0 + 0 = 2.
  for (unsigned char byte : text) units += ((byte & 0xC0) != 0x80) + (byte >= 0xF0);
  return units;
}

// Declared ahead because the two measuring functions call each other: a repeat's piece is itself a
// text value.
int64_t measure_text_member(std::string_view name, const json& member, const std::string& path,
                            int nesting);

// The units a text value expands to, with every part of it checked; nothing is expanded.
int64_t measure_text_value(const json& value, const std::string& path, int nesting) {
  if (value.is_string()) return utf16_size(value.get_ref<const std::string&>());
  // An object must have exactly one member, which is what makes begin() below, and again in
  // expand_text_value, the member that says how the text is made.
  if (!value.is_object() || value.size() != 1) broken(path, "expected a text value");
  return measure_text_member(value.begin().key(), value.begin().value(), path, nesting);
}

// The same for a text value's one member: "utf16" or "repeat". `nesting` counts the repeats
// that hold this one.
int64_t measure_text_member(std::string_view name, const json& member, const std::string& path,
                            int nesting) {
  if (name == "utf16") {
    if (!member.is_array()) broken(path + ".utf16", "expected an array of code units");
    for (const json& unit : member) {
      const int64_t code = read_integer(unit, path + ".utf16");
      // Surrogates are not checked for pairing, so a scenario can give text that is not valid
      // Unicode. The range check is what lets expand_text_member narrow each unit to char16_t
      // without losing bits.
      if (code < 0 || code > 0xFFFF) broken(path + ".utf16", "code unit out of range");
    }
    return static_cast<int64_t>(member.size());
  }
  if (name == "repeat") {
    const std::string repeat_path = path + ".repeat";
    // The outermost repeat arrives with nesting 0, so sixteen repeats inside one another pass and
    // the seventeenth fails. This also bounds the recursion of the expanding pass, which does not
    // count levels itself.
    if (nesting == MAX_TEXT_NESTING) {
      broken(repeat_path, "nested more than " + std::to_string(MAX_TEXT_NESTING) + " deep");
    }
    if (!member.is_array() || member.size() != 2) broken(repeat_path, "expected [text, count]");
    const int64_t count = read_integer(member[1], repeat_path);
    if (count < 0) broken(repeat_path, "negative count");
    // The piece is measured even when the count is 0, so a fault inside text that will never
    // appear is still reported.
    const int64_t piece = measure_text_value(member[0], repeat_path, nesting + 1);
    // Dividing the limit avoids the overflow that multiplying first could cause. With a piece of 3
    // units, 16,000,000 / 3 is 5,333,333, so that count passes with 15,999,999 units and one more
    // fails. An empty piece takes any count, and is tested first to keep the division from
    // dividing by zero.
    if (piece != 0 && count > MAX_EXPANDED_UNITS / piece) {
      broken(repeat_path, "expands past " + std::to_string(MAX_EXPANDED_UNITS) + " UTF-16 units");
    }
    return piece * count;
  }
  throw Broken{"unknown member " + std::string(name)};
}

// Declared ahead for the same mutual recursion as in the measuring pass.
void expand_text_member(std::string_view name, const json& member, std::u16string& out);

// Appends the units of a text value. REQUIRES: it was measured.
void expand_text_value(const json& value, std::u16string& out) {
  if (value.is_string()) {
    out += utf16_from_utf8(value.get_ref<const std::string&>());
  } else {
    expand_text_member(value.begin().key(), value.begin().value(), out);
  }
}

// A repeat expands its piece once and copies it, so that nested repeats cost no more than the
// text they make. REQUIRES: measured, and `out` has room for the whole text.
void expand_text_member(std::string_view name, const json& member, std::u16string& out) {
  if (name == "utf16") {
    for (const json& unit : member) out.push_back(static_cast<char16_t>(unit.get<int64_t>()));
    return;
  }
  // From here the member is a repeat: measuring refused all names but the two, and also made sure
  // that this is an array of two with a count of 0 or more.
  const int64_t count = member[1].get<int64_t>();
  // The piece below is written once before any copying, so a count of 0 has to leave first or it
  // would still add one copy.
  if (count == 0) return;
  // `out` may already hold text from an enclosing repeat's earlier output, so the piece is found
  // by its offset and not taken from the beginning.
  const size_t start = out.size();
  expand_text_value(member[0], out);
  const size_t piece = out.size() - start;
  // An empty piece may carry a huge count, which measuring allows; without this return the loop
  // would turn that many times to append nothing.
  if (piece == 0) return;
  // Starts at 1 because the first copy is already in place. For ["ab", 3] the piece is 2 units and
  // the loop appends it twice, giving "ababab". The source lies in `out` itself, and the room
  // reserved by the caller keeps the buffer from moving while it is copied.
  for (int64_t i = 1; i < count; ++i) out.append(out.data() + start, piece);
}

// A text value, measured first and then expanded into one string of the measured size.
std::u16string read_text_value(const json& value, const std::string& path) {
  std::u16string text;
  // Measuring runs inside the reserve call, so a broken value throws before any memory for its
  // text is taken, and the expansion's requirements hold by the next line.
  text.reserve(static_cast<size_t>(measure_text_value(value, path, 0)));
  expand_text_value(value, text);
  return text;
}

// A text value given as the member of an attribute: {"utf16": ...} or {"repeat": ...}.
std::u16string read_text_member(std::string_view name, const json& member,
                                const std::string& path) {
  std::u16string text;
  text.reserve(static_cast<size_t>(measure_text_member(name, member, path, 0)));
  expand_text_member(name, member, text);
  return text;
}

// An attribute's object mixes two flags, `settable` and `rejectWrite`, with the one member that
// gives its value. The flags are optional and false by default; the member's name chooses the
// kind, and the field of AttributeValue that belongs to that kind is filled.
Attribute read_attribute(const json& value, const std::string& path) {
  only_members(value, path,
               {"string", "utf16", "repeat", "number", "boolean", "element", "point", "size",
                "error", "null", "settable", "rejectWrite"});
  Attribute attribute;
  // Counts the members that are not flags. Several would overwrite one another's kind in the loop,
  // so the count is judged after it.
  int value_members = 0;
  AttributeValue& v = attribute.value;
  for (const auto& [name, member] : value.items()) {
    const std::string member_path = path + "." + name;
    if (name == "settable") {
      attribute.settable = read_bool(member, member_path);
      continue;
    }
    if (name == "rejectWrite") {
      attribute.reject_write = read_bool(member, member_path);
      continue;
    }
    ++value_members;
    if (name == "string") {
      v.kind = AttributeValue::Kind::String;
      v.text = read_text_value(member, member_path);
    } else if (name == "utf16" || name == "repeat") {
      v.kind = AttributeValue::Kind::String;
      // Passes the attribute's own path, since measure_text_member adds ".utf16" or ".repeat"
      // itself; member_path would show the name twice.
      v.text = read_text_member(name, member, path);
    } else if (name == "number") {
      v.kind = AttributeValue::Kind::Number;
      v.number = read_number(member, member_path, false);
    } else if (name == "boolean") {
      v.kind = AttributeValue::Kind::Boolean;
      v.boolean = read_bool(member, member_path);
    } else if (name == "element") {
      v.kind = AttributeValue::Kind::Element;
      // Whether the key names an existing element is checked at the end of read_desktop, as the
      // element may not have been read yet.
      v.element = read_string(member, member_path);
    } else if (name == "point" || name == "size") {
      v.kind = name == "point" ? AttributeValue::Kind::Point : AttributeValue::Kind::Size;
      std::tie(v.a, v.b) = read_pair(member, member_path);
    } else if (name == "error") {
      v.kind = AttributeValue::Kind::Error;
      const int64_t status = read_integer(member, member_path);
      // Checked while still 64 bits wide, because the narrowing below would quietly change a
      // status that does not fit.
      if (status < INT32_MIN || status > INT32_MAX) broken(member_path, "status out of range");
      v.error = static_cast<int32_t>(status);
    } else if (name == "null") {
      // The member's presence selects the null value, so false would contradict it and is refused.
      if (!read_bool(member, member_path)) broken(member_path, "expected true");
      v.kind = AttributeValue::Kind::Null;
    }
  }
  // {"settable": true} alone counts 0 and {"string": "a", "number": 1} counts 2; both are refused.
  if (value_members != 1) broken(path, "expected exactly one value");
  return attribute;
}

AttributeMap read_attributes(const json& value, const std::string& path) {
  if (!value.is_object()) broken(path, "expected an object");
  AttributeMap attributes;
  for (const auto& [name, member] : value.items()) {
    attributes.emplace(name, read_attribute(member, path + "." + name));
  }
  return attributes;
}

// Members left out keep TextModel's defaults: an empty value, no selection, and both parts
// settable.
TextModel read_text_model(const json& value, const std::string& path) {
  only_members(value, path, {"value", "selection", "valueSettable", "selectionSettable"});
  TextModel text;
  // The value has to be read before the selection, whose bounds are checked against its size.
  if (value.contains("value")) text.value = read_text_value(value["value"], path + ".value");
  if (value.contains("selection")) {
    const json& selection = value["selection"];
    if (!selection.is_array() || selection.size() != 2) {
      broken(path + ".selection", "expected [location, length]");
    }
    text.has_selection = true;
    text.selection_location = read_integer(selection[0], path + ".selection");
    text.selection_length = read_integer(selection[1], path + ".selection");
    // The size of the expanded text in UTF-16 units, the same units as the selection, so a
    // character above U+FFFF counts as two.
    const auto size = static_cast<int64_t>(text.value.size());
    // The order matters: once the location is known to lie within 0 to size, the subtraction
    // cannot go below zero, and no sum of location and length is formed that could overflow. For a
    // value of 5 units, [5, 0] is a caret at the end and passes, while [3, 3] fails because 3 > 5
    // - 3.
    if (text.selection_location < 0 || text.selection_length < 0 ||
        text.selection_location > size || text.selection_length > size - text.selection_location) {
      broken(path + ".selection", "does not lie within the value");
    }
  }
  if (value.contains("valueSettable")) {
    text.value_settable = read_bool(value["valueSettable"], path + ".valueSettable");
  }
  if (value.contains("selectionSettable")) {
    text.selection_settable = read_bool(value["selectionSettable"], path + ".selectionSettable");
  }
  return text;
}

App read_app(const json& value, const std::string& path) {
  only_members(value, path,
               {"pid", "bundleId", "createFails", "focusedElement", "focusFailReads",
                "respondsAfterMs", "attributes"});
  App app;
  if (value.contains("pid")) {
    const int64_t pid = read_integer(value["pid"], path + ".pid");
    if (pid < INT32_MIN || pid > INT32_MAX) broken(path + ".pid", "out of range");
    app.pid = static_cast<int32_t>(pid);
  }
  // Null and a missing member both leave the application without a bundle id, whereas an empty
  // string gives it one that is empty. The "bytes" form exists beside the string because JSON text
  // cannot carry bytes that are not UTF-8.
  if (value.contains("bundleId")) {
    const json& bundle = value["bundleId"];
    if (bundle.is_string()) {
      app.bundle_id = bundle.get<std::string>();
    } else if (bundle.is_object()) {
      only_members(bundle, path + ".bundleId", {"bytes"});
      // A missing "bytes" becomes a JSON null here, which read_string then refuses with the usual
      // message.
      const std::string hex = read_string(bundle.value("bytes", json()), path + ".bundleId.bytes");
      // An even length is what makes hex[i + 1] in the loop a valid digit of the same pair.
      if (hex.size() % 2 != 0) broken(path + ".bundleId.bytes", "odd number of hex digits");
      std::string bytes;
      for (size_t i = 0; i < hex.size(); i += 2) {
        auto digit = [&](char c) -> int {
          if (c >= '0' && c <= '9') return c - '0';
          if (c >= 'a' && c <= 'f') return c - 'a' + 10;
          if (c >= 'A' && c <= 'F') return c - 'A' + 10;
          broken(path + ".bundleId.bytes", "not hexadecimal");
        };
        // The first digit of a pair is the high half: "4a" gives 4 * 16 + 10 = 74. Upper and lower
        // case may be mixed.
        bytes.push_back(static_cast<char>(digit(hex[i]) * 16 + digit(hex[i + 1])));
      }
      app.bundle_id = bytes;
    } else if (!bundle.is_null()) {
      broken(path + ".bundleId", "expected a string, null or {\"bytes\": ...}");
    }
  }
  if (value.contains("createFails")) {
    app.create_fails = read_bool(value["createFails"], path + ".createFails");
  }
  // Null means the same as leaving the member out. A key given here is checked later, by
  // check_element_references, because the elements are read after the applications.
  if (value.contains("focusedElement") && !value["focusedElement"].is_null()) {
    app.focused_element = read_string(value["focusedElement"], path + ".focusedElement");
  }
  if (value.contains("focusFailReads")) {
    app.focus_fail_reads = read_integer(value["focusFailReads"], path + ".focusFailReads");
  }
  if (value.contains("respondsAfterMs")) {
    const std::string responds_path = path + ".respondsAfterMs";
    const json& responds = value["respondsAfterMs"];
    if (!responds.is_number()) broken(responds_path, "expected a number");
    app.responds_after_ms = responds.get<double>();
    // Both ends are allowed, and so are fractions such as 0.5. The range is tested as a whole and
    // negated, so a value that compares false with everything would be refused too.
    if (!(app.responds_after_ms >= 0 &&
          app.responds_after_ms <= static_cast<double>(MAX_RESPONDS_AFTER_MS))) {
      broken(responds_path, "expected 0 to " + std::to_string(MAX_RESPONDS_AFTER_MS));
    }
  }
  if (value.contains("attributes")) {
    app.attributes = read_attributes(value["attributes"], path + ".attributes");
  }
  return app;
}

// An entry is an object, or a string that models a value that is not a dictionary.
WindowEntry read_window(const json& value, const std::string& path) {
  WindowEntry entry;
  if (value.is_string()) {
    entry.is_dictionary = false;
    entry.text = value.get<std::string>();
    return entry;
  }
  only_members(value, path, {"ownerPid", "layer", "alpha", "bounds"});
  // The last argument lets these three members hold an arbitrary string as a value of the wrong
  // type. A member left out stays empty in the entry, which is a different case from a wrong
  // value.
  if (value.contains("ownerPid")) entry.owner_pid = read_number(value["ownerPid"], path, true);
  if (value.contains("layer")) entry.layer = read_number(value["layer"], path, true);
  if (value.contains("alpha")) entry.alpha = read_number(value["alpha"], path, true);
  if (value.contains("bounds")) {
    const json& bounds = value["bounds"];
    WindowBounds parsed;
    if (bounds.is_string()) {
      parsed.is_rectangle = false;
      parsed.text = bounds.get<std::string>();
    } else {
      const std::string bounds_path = path + ".bounds";
      only_members(bounds, bounds_path, {"x", "y", "width", "height"});
      // Each side of the rectangle may be missing on its own, leaving its optional empty. Unlike
      // the members above, a side cannot be an arbitrary string, but NaN and the infinities are
      // accepted.
      auto member = [&](const char* name) -> std::optional<Number> {
        if (!bounds.contains(name)) return std::nullopt;
        return read_number(bounds[name], bounds_path + "." + name, false);
      };
      parsed.x = member("x");
      parsed.y = member("y");
      parsed.width = member("width");
      parsed.height = member("height");
    }
    entry.bounds = parsed;
  }
  return entry;
}

void check_element_reference(const Desktop& desktop, const std::string& key,
                             const std::string& path) {
  if (!desktop.elements.contains(key)) broken(path, "no element " + key);
}

// Follows the attributes that hold an element key; the other kinds name nothing that could be
// missing.
void check_references(const Desktop& desktop, const AttributeMap& attributes,
                      const std::string& path) {
  for (const auto& [name, attribute] : attributes) {
    if (attribute.value.kind == AttributeValue::Kind::Element) {
      check_element_reference(desktop, attribute.value.element, path + "." + name);
    }
  }
}

// A permission that is left out keeps the model's default, which is granted.
void read_permissions(const json& permissions, Desktop& desktop) {
  only_members(permissions, "permissions", {"accessibility", "inputMonitoring"});
  if (permissions.contains("accessibility")) {
    desktop.accessibility = read_bool(permissions["accessibility"], "permissions.accessibility");
  }
  if (permissions.contains("inputMonitoring")) {
    desktop.input_monitoring =
        read_bool(permissions["inputMonitoring"], "permissions.inputMonitoring");
  }
}

void read_apps(const json& apps, Desktop& desktop) {
  if (!apps.is_object()) broken("apps", "expected an object");
  for (const auto& [key, value] : apps.items()) {
    desktop.apps.emplace(key, read_app(value, "apps." + key));
  }
}

void read_elements(const json& elements, Desktop& desktop) {
  if (!elements.is_object()) broken("elements", "expected an object");
  for (const auto& [key, value] : elements.items()) {
    const std::string path = "elements." + key;
    only_members(value, path, {"text", "attributes"});
    Element element;
    if (value.contains("text")) element.text = read_text_model(value["text"], path + ".text");
    if (value.contains("attributes")) {
      element.attributes = read_attributes(value["attributes"], path + ".attributes");
    }
    desktop.elements.emplace(key, std::move(element));
  }
}

// REQUIRES: the applications are read.
void read_frontmost(const json& frontmost, Desktop& desktop) {
  if (!frontmost.is_array()) broken("frontmost", "expected an array");
  for (const json& item : frontmost) {
    if (item.is_null()) {
      // A null item is kept as a place in the sequence where no application is frontmost; dropping
      // it would shift the items after it.
      desktop.frontmost.emplace_back(std::nullopt);
      continue;
    }
    const std::string key = read_string(item, "frontmost");
    if (!desktop.apps.contains(key)) broken("frontmost", "no application " + key);
    // Repeats are kept, so the same application can come to the front more than once.
    desktop.frontmost.emplace_back(key);
  }
}

// An array, null, or a string that models a value that is not an array.
void read_window_list(const json& list, Desktop& desktop) {
  // The three forms go to separate fields of the desktop, so a null list, a list of the wrong type
  // and an empty array stay distinct. Leaving the section out gives the same as an empty array.
  if (list.is_null()) {
    desktop.window_list_is_null = true;
    return;
  }
  if (list.is_string()) {
    desktop.window_list_text = list.get<std::string>();
    return;
  }
  if (!list.is_array()) broken("windowList", "expected an array, null or a string");
  // Counts by index so that a fault names its entry, as in "windowList[2].bounds". Null entries
  // keep their place in the list.
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].is_null()) {
      desktop.window_list.emplace_back(std::nullopt);
    } else {
      desktop.window_list.emplace_back(
          read_window(list[i], "windowList[" + std::to_string(i) + "]"));
    }
  }
}

void read_faults(const json& faults, Desktop& desktop) {
  if (!faults.is_object()) broken("faults", "expected an object");
  for (const auto& [name, calls] : faults.items()) {
    // A name that is not in the list is refused here, as a fault under a misspelt name would
    // otherwise sit in the map unnoticed.
    if (!is_failable_function(name)) broken("faults", name + " cannot fail");
    if (!calls.is_array()) broken("faults." + name, "expected an array of call numbers");
    std::vector<int64_t> numbers;
    for (const json& call : calls) {
      const int64_t number = read_integer(call, "faults." + name);
      if (number < 1) broken("faults." + name, "call numbers start at 1");
      // The numbers are stored in the order given, neither sorted nor freed of repeats.
      numbers.push_back(number);
    }
    desktop.faults.emplace(name, std::move(numbers));
  }
}

void read_event_tap(const json& tap, Desktop& desktop) {
  only_members(tap, "eventTap", {"create", "runLoopSource"});
  if (tap.contains("create")) desktop.tap_create = read_bool(tap["create"], "eventTap.create");
  if (tap.contains("runLoopSource")) {
    desktop.tap_run_loop_source = read_bool(tap["runLoopSource"], "eventTap.runLoopSource");
  }
}

void read_system(const json& system, Desktop& desktop) {
  only_members(system, "system",
               {"stampsPosterPid", "accessibilityNotification", "trustAnswer",
                "activeTapNeedsInputMonitoring", "suppressesLocalEvents"});
  if (system.contains("stampsPosterPid")) {
    desktop.stamps_poster_pid = read_bool(system["stampsPosterPid"], "system.stampsPosterPid");
  }
  if (system.contains("accessibilityNotification")) {
    desktop.accessibility_notification =
        read_bool(system["accessibilityNotification"], "system.accessibilityNotification");
  }
  if (system.contains("trustAnswer")) {
    const json& answer = system["trustAnswer"];
    // The type is tested along with the two accepted words, so a boolean gets the same message as
    // a wrong word. Leaving the member out means the same as "follows".
    if (!answer.is_string() || (answer != "follows" && answer != "stale")) {
      broken("system.trustAnswer", "expected \"follows\" or \"stale\"");
    }
    desktop.trust_answer_stale = answer == "stale";
  }
  if (system.contains("activeTapNeedsInputMonitoring")) {
    desktop.active_tap_needs_input_monitoring =
        read_bool(system["activeTapNeedsInputMonitoring"], "system.activeTapNeedsInputMonitoring");
  }
  if (system.contains("suppressesLocalEvents")) {
    desktop.suppresses_local_events =
        read_bool(system["suppressesLocalEvents"], "system.suppressesLocalEvents");
  }
}

// Every element that an application or element names exists.
void check_element_references(const Desktop& desktop) {
  for (const auto& [key, app] : desktop.apps) {
    if (app.focused_element) {
      check_element_reference(desktop, *app.focused_element, "apps." + key + ".focusedElement");
    }
    check_references(desktop, app.attributes, "apps." + key + ".attributes");
  }
  for (const auto& [key, element] : desktop.elements) {
    check_references(desktop, element.attributes, "elements." + key + ".attributes");
  }
}

// The sections in this order, so that a broken scenario names the same fault whatever the
// order of its members: the applications before the frontmost list that names them, and the
// references between elements once all are read.
Desktop read_desktop(const json& document) {
  // Unknown sections are refused before any section is read. Each section is optional, and one
  // left out keeps the defaults of Desktop.
  only_members(document, "scenario",
               {"permissions", "frontmost", "apps", "elements", "windowList", "faults", "eventTap",
                "system"});
  Desktop desktop;
  if (document.contains("permissions")) read_permissions(document["permissions"], desktop);
  if (document.contains("apps")) read_apps(document["apps"], desktop);
  if (document.contains("elements")) read_elements(document["elements"], desktop);
  if (document.contains("frontmost")) read_frontmost(document["frontmost"], desktop);
  if (document.contains("windowList")) read_window_list(document["windowList"], desktop);
  if (document.contains("faults")) read_faults(document["faults"], desktop);
  if (document.contains("eventTap")) read_event_tap(document["eventTap"], desktop);
  if (document.contains("system")) read_system(document["system"], desktop);
  check_element_references(desktop);
  return desktop;
}

}  // namespace

// Compares whole names, case included, with the list that read_faults relies on.
bool is_failable_function(std::string_view name) {
  for (std::string_view candidate : FAILABLE_FUNCTIONS) {
    if (candidate == name) return true;
  }
  return false;
}

// Works in two stages: the bytes are parsed to JSON while a callback watches for repeated names,
// and the JSON is then read into a Desktop. Faults of either stage come back as text, and the
// document is kept beside the desktop for the write-back.
std::variant<Scenario, std::string> parse_scenario(std::string_view bytes) {
  // The parser keeps the last of two members with the same name; a scenario that names one
  // twice is as wrong as one that misspells it, so the names of every open object are kept.
  std::vector<std::set<std::string>> open_objects;
  std::optional<std::string> duplicate;
  // The parser calls this as it goes. Starting an object pushes an empty set of names and ending
  // it pops that set, so a key is compared with those of its own object: {"a": {"x": 1}, "b":
  // {"x": 2}} passes, while {"a": 1, "a": 2} is reported.
  const json::parser_callback_t note_members = [&](int, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start) {
      open_objects.emplace_back();
    } else if (event == json::parse_event_t::object_end) {
      open_objects.pop_back();
    } else if (event == json::parse_event_t::key && !duplicate &&
               !open_objects.back().insert(parsed.get<std::string>()).second) {
      // Just the first repeated name is kept; parsing goes on, so a syntax error further down
      // takes precedence over it.
      duplicate = parsed.get<std::string>();
    }
    // True tells the parser to keep the value; false would drop it from the document.
    return true;
  };
  // The final false turns the parser's exceptions off: bad syntax gives a discarded value, which
  // is tested next.
  json document = json::parse(bytes.begin(), bytes.end(), note_members, false);
  if (document.is_discarded()) return std::string("not valid JSON");
  if (duplicate) return "duplicate member " + *duplicate;
  try {
    Desktop desktop = read_desktop(document);
    // The document is moved only after read_desktop is done with it; the desktop holds its own
    // copies of the strings.
    return Scenario{std::move(desktop), std::move(document)};
  } catch (const Broken& fault) {
    return fault.text;
  } catch (const json::exception& fault) {
    return std::string(fault.what());
  } catch (const std::bad_alloc&) {
    return std::string("scenario too large");
  }
}

}  // namespace kivo_sim
