/*
 * Builds one fixed desktop: a frontmost application with a text field in focus and one window,
 * which also appears in the window list. The parts refer to each other by key and pid, not by
 * pointer, so "notes", "field", "window" and 4242 must agree wherever they occur.
 */
#include "sim/desktop/model.h"
#include "sim/desktop/utf16.h"

namespace kivo_sim {

Desktop demo_desktop() {
  Desktop desktop;
  App notes;
  notes.pid = 4242;
  notes.bundle_id = "com.example.notes";
  notes.focused_element = "field";
  Attribute window;
  window.value.kind = AttributeValue::Kind::Element;
  window.value.element = "window";
  notes.attributes.emplace("AXFocusedWindow", window);
  desktop.apps.emplace("notes", std::move(notes));
  desktop.frontmost.emplace_back("notes");

  Element field;
  TextModel text;
  text.value = utf16_from_utf8("Hello, world");
  text.has_selection = true;
  // Counted in UTF-16 units: "Hello, " takes units 0 to 6, so 7 and 5 select "world", up to the
  // end of the text.
  text.selection_location = 7;
  text.selection_length = 5;
  field.text = text;
  desktop.elements.emplace("field", std::move(field));

  Element frame;
  Attribute position;
  position.value.kind = AttributeValue::Kind::Point;
  position.value.a = 80;
  position.value.b = 60;
  Attribute size;
  size.value.kind = AttributeValue::Kind::Size;
  size.value.a = 1024;
  size.value.b = 768;
  frame.attributes.emplace("AXPosition", position);
  frame.attributes.emplace("AXSize", size);
  desktop.elements.emplace("window", std::move(frame));

  WindowEntry listed;
  listed.owner_pid = Number::of_integer(4242);
  listed.layer = Number::of_integer(0);
  listed.alpha = Number::of_integer(1);
  WindowBounds bounds;
  // The same rectangle as the window element's AXPosition and AXSize; change both together.
  bounds.x = Number::of_integer(80);
  bounds.y = Number::of_integer(60);
  bounds.width = Number::of_integer(1024);
  bounds.height = Number::of_integer(768);
  listed.bounds = bounds;
  desktop.window_list.emplace_back(listed);
  return desktop;
}

}  // namespace kivo_sim
