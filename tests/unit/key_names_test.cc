/*
 * Checks the lookup from key names to key codes both ways: every row of the shared table gives its
 * code, and near misses give nothing.
 */
#include "gestures/key_names.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/key_table.h"

namespace kivo {
namespace {

TEST(KeyNames, EveryNameGivesItsCode) {
  // Fixes the row count, so that a row lost from the table stops the build instead of quietly
  // shortening the loop.
  static_assert(std::size(kivo_test::KEY_NAMES) == 61);
  for (const auto& row : kivo_test::KEY_NAMES) {
    const std::optional<KeyCode> code = key_code_for_name(row.name);
    ASSERT_TRUE(code.has_value()) << row.name;
    EXPECT_EQ(*code, row.code) << row.name;
  }
}

TEST(KeyNames, OtherNamesAreNotFound) {
  using namespace std::string_literals;
  // The s suffix keeps embedded zero bytes: "F1\0"s is three characters long, where a plain
  // literal would be cut to F1.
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
