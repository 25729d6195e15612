#include "gestures/key_names.h"

#include <gtest/gtest.h>

#include <string>

namespace kivo {
namespace {

TEST(KeyNames, EveryNameGivesItsCode) {
  const struct {
    std::string_view name;
    KeyCode code;
  } table[] = {
      {"KeyA", 0},       {"KeyB", 11},       {"KeyC", 8},         {"KeyD", 2},
      {"KeyE", 14},      {"KeyF", 3},        {"KeyG", 5},         {"KeyH", 4},
      {"KeyI", 34},      {"KeyJ", 38},       {"KeyK", 40},        {"KeyL", 37},
      {"KeyM", 46},      {"KeyN", 45},       {"KeyO", 31},        {"KeyP", 35},
      {"KeyQ", 12},      {"KeyR", 15},       {"KeyS", 1},         {"KeyT", 17},
      {"KeyU", 32},      {"KeyV", 9},        {"KeyW", 13},        {"KeyX", 7},
      {"KeyY", 16},      {"KeyZ", 6},        {"Digit0", 29},      {"Digit1", 18},
      {"Digit2", 19},    {"Digit3", 20},     {"Digit4", 21},      {"Digit5", 23},
      {"Digit6", 22},    {"Digit7", 26},     {"Digit8", 28},      {"Digit9", 25},
      {"F1", 122},       {"F2", 120},        {"F3", 99},          {"F4", 118},
      {"F5", 96},        {"F6", 97},         {"F7", 98},          {"F8", 100},
      {"F9", 101},       {"F10", 109},       {"F11", 103},        {"F12", 111},
      {"Space", 49},     {"Enter", 36},      {"Tab", 48},         {"Backspace", 51},
      {"Delete", 117},   {"Home", 115},      {"End", 119},        {"PageUp", 116},
      {"PageDown", 121}, {"ArrowLeft", 123}, {"ArrowRight", 124}, {"ArrowDown", 125},
      {"ArrowUp", 126},
  };
  static_assert(std::size(table) == 61);
  for (const auto& row : table) {
    const std::optional<KeyCode> code = key_code_for_name(row.name);
    ASSERT_TRUE(code.has_value()) << row.name;
    EXPECT_EQ(*code, row.code) << row.name;
  }
}

TEST(KeyNames, OtherNamesAreNotFound) {
  using namespace std::string_literals;
  const std::string names[] = {
      "",         "A",           "1",       "F",        "F0",     "F13",       "F1 ",
      "F1\0"s,    "F1\0x"s,      "\0F1"s,   "End ",     " End",   "space",     "SPACE",
      "keya",     "Keya",        "KEYA",    "Key1",     "KeyAA",  "Key\0"s,    "Digit",
      "DigitA",   "Digit10",     "ArrowUP", "pageup",   "Escape", "Esc",       "Return",
      "Minus",    "Comma",       "Period",  "Slash",    "Quote",  "Backquote", "Semicolon",
      "Equal",    "BracketLeft", "Insert",  "CapsLock", "Fn",     "Shift",     "ArrowRight!",
      "\xFF\xFE", "Key\xC3\x84",
  };
  for (const std::string& name : names) {
    EXPECT_FALSE(key_code_for_name(name).has_value()) << name;
  }
}

}  // namespace
}  // namespace kivo
