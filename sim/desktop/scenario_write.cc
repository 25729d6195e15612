// Scenario files written back: the elements and application attributes a run changed, in the
// form the reader reads.
#include <cmath>

#include "sim/desktop/scenario.h"
#include "sim/desktop/utf16.h"

namespace kivo_sim {

namespace {

using nlohmann::json;

// Float is the one kind that leaves the switch, because a real still needs the checks below; an
// integer stays a JSON integer.
json number_json(const Number& number) {
  switch (number.kind) {
    case Number::Kind::Integer:
      return number.integer;
    case Number::Kind::NotANumber:
      return number.text;
    case Number::Kind::Float:
      break;
  }
  // JSON has no NaN or infinity and the library would dump them as null, so they go out as strings
  // to keep the value.
  if (std::isnan(number.real)) return "NaN";
  if (std::isinf(number.real)) return number.real > 0 ? "inf" : "-inf";
  return number.real;
}

json real_json(double value) { return number_json(Number::of_real(value)); }

json attribute_json(const Attribute& attribute) {
  const AttributeValue& v = attribute.value;
  json out = json::object();
  switch (v.kind) {
    case AttributeValue::Kind::String: {
      // Ill-formed text comes back as an object holding a utf16 array; the array is lifted out so
      // that its key sits beside the flags.
      json text = text_value_json(v.text.view());
      if (text.is_string()) {
        out["string"] = std::move(text);
      } else {
        out["utf16"] = std::move(text["utf16"]);
      }
      break;
    }
    case AttributeValue::Kind::Number:
      out["number"] = number_json(v.number);
      break;
    case AttributeValue::Kind::Boolean:
      out["boolean"] = v.boolean;
      break;
    case AttributeValue::Kind::Element:
      out["element"] = v.element;
      break;
    case AttributeValue::Kind::Point:
      out["point"] = json::array({real_json(v.a), real_json(v.b)});
      break;
    case AttributeValue::Kind::Size:
      out["size"] = json::array({real_json(v.a), real_json(v.b)});
      break;
    case AttributeValue::Kind::Error:
      out["error"] = v.error;
      break;
    case AttributeValue::Kind::Null:
      out["null"] = true;
      break;
  }
  if (attribute.settable) out["settable"] = true;
  if (attribute.reject_write) out["rejectWrite"] = true;
  return out;
}

json attributes_json(const AttributeMap& attributes) {
  json out = json::object();
  for (const auto& [name, attribute] : attributes) out[name] = attribute_json(attribute);
  return out;
}

// An element with neither text nor attributes gives an empty object.
json element_json(const Element& element) {
  json out = json::object();
  if (element.text) {
    const TextModel& text = *element.text;
    json model = {{"value", text_value_json(text.value.view())}};
    if (text.has_selection) {
      model["selection"] = json::array({text.selection_location, text.selection_length});
    }
    // These two flags are written only when false, the reverse of an attribute's settable, which
    // is written only when true.
    if (!text.value_settable) model["valueSettable"] = false;
    if (!text.selection_settable) model["selectionSettable"] = false;
    out["text"] = std::move(model);
  }
  if (!element.attributes.empty()) out["attributes"] = attributes_json(element.attributes);
  return out;
}

}  // namespace

// An unpaired surrogate would become U+FFFD in a JSON string, so such text is kept as unit
// numbers: 0x0041 0xD800 gives {"utf16": [65, 55296]}. Empty text is valid and gives an empty
// string.
json text_value_json(std::u16string_view units) {
  if (is_valid_utf16(units)) return utf8_from_utf16_lossy(units);
  json codes = json::array();
  for (char16_t unit : units) codes.push_back(static_cast<int>(unit));
  return {{"utf16", std::move(codes)}};
}

json written_back(const Scenario& scenario, const Desktop& now) {
  json document = scenario.document;
  for (const auto& [key, element] : now.elements) {
    // Replaces the whole entry, whereas for an app below just the attributes key is replaced and
    // its other keys stay as read.
    if (element.written) document["elements"][key] = element_json(element);
  }
  for (const auto& [key, app] : now.apps) {
    if (app.attributes_written)
      document["apps"][key]["attributes"] = attributes_json(app.attributes);
  }
  return document;
}

}  // namespace kivo_sim
