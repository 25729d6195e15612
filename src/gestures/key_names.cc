#include "gestures/key_names.h"

#include <array>

namespace kivo {
namespace {

// Indexed by the letter, the digit and the function key number: the names with a common stem are
// answered by one comparison of the stem and one table index.
constexpr std::array<KeyCode, 26> LETTER_CODES = {0,  11, 8,  2,  14, 3, 5,  4,  34, 38, 40, 37, 46,
                                                  45, 31, 35, 12, 15, 1, 17, 32, 9,  13, 7,  16, 6};
constexpr std::array<KeyCode, 10> DIGIT_CODES = {29, 18, 19, 20, 21, 23, 22, 26, 28, 25};
constexpr std::array<KeyCode, 12> FUNCTION_CODES = {122, 120, 99,  118, 96,  97,
                                                    98,  100, 101, 109, 103, 111};

struct NamedKey {
  std::string_view name;
  KeyCode code;
};

// The names without a stem; compared whole, and only those of the name's length.
constexpr NamedKey NAMED_KEYS[] = {
    {"Tab", 48},         {"End", 119},      {"Home", 115},      {"Space", SPACE_KEY_CODE},
    {"Enter", 36},       {"Delete", 117},   {"PageUp", 116},    {"ArrowUp", 126},
    {"PageDown", 121},   {"Backspace", 51}, {"ArrowLeft", 123}, {"ArrowDown", 125},
    {"ArrowRight", 124},
};

constexpr size_t SHORTEST_NAME = 2;
constexpr size_t LONGEST_NAME = 10;

std::optional<KeyCode> in_range(char c, char first, char last, const KeyCode* codes) {
  if (c < first || c > last) return std::nullopt;
  return codes[c - first];
}

std::optional<KeyCode> named_key(std::string_view name) {
  for (const NamedKey& key : NAMED_KEYS) {
    if (key.name == name) return key.code;
  }
  return std::nullopt;
}

}  // namespace

std::optional<KeyCode> key_code_for_name(std::string_view name) {
  if (name.size() < SHORTEST_NAME || name.size() > LONGEST_NAME) return std::nullopt;
  switch (name.size()) {
    case 2:  // F1 to F9
      if (name[0] == 'F') return in_range(name[1], '1', '9', FUNCTION_CODES.data());
      return std::nullopt;
    case 3:  // F10 to F12, Tab, End
      if (name[0] == 'F' && name[1] == '1') {
        return in_range(name[2], '0', '2', FUNCTION_CODES.data() + 9);
      }
      return named_key(name);
    case 4:  // KeyA to KeyZ, Home
      if (name.starts_with("Key")) return in_range(name[3], 'A', 'Z', LETTER_CODES.data());
      return named_key(name);
    case 6:  // Digit0 to Digit9, Delete, PageUp
      if (name.starts_with("Digit")) return in_range(name[5], '0', '9', DIGIT_CODES.data());
      return named_key(name);
    default:
      return named_key(name);
  }
}

}  // namespace kivo
