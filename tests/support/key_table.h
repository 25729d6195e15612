// The key names that gestures may use and their macOS virtual key codes, written out as a plain
// table for the tests and the fuzz oracles to check the lookup against.
//
// It restates the tables of gestures/key_names.cc on purpose, in another form: an oracle made
// from the code it checks would agree with any mistake in it. Keep the two apart.
#pragma once

#include <string_view>

#include "gestures/key_names.h"

namespace kivo_test {

struct KeyName {
  std::string_view name;
  kivo::KeyCode code;
};

inline constexpr KeyName KEY_NAMES[] = {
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

}  // namespace kivo_test
