#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

#include "protocol/arg_cursor.h"

namespace kivo {
namespace {

TEST(Utf8, ValidAndInvalidForms) {
  const struct {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ascii text, longer than a word", true},
      {"é中😀", true},
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"\xC0\xAF", false},          // overlong
      {"\xE0\x80\xAF", false},      // overlong
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xFF", false},
      {"abcdefgh\x80", false},  // a lone continuation byte after a clean word
      {"\xE4\xB8", false},      // cut short
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

TEST(Utf8, TrimsUnicodeWhiteSpaceAtBothEnds) {
  // The trailing no-break space takes two bytes in UTF-8 and the ideographic space three, so
  // trimming has to drop whole characters, not single bytes.
  EXPECT_EQ(trim_unicode_white_space(" \t\r\n quit \u00A0\u3000"), "quit");
  EXPECT_EQ(trim_unicode_white_space("\u2028a b\u205F"), "a b");
  EXPECT_EQ(trim_unicode_white_space(" \u3000 "), "");
  EXPECT_EQ(trim_unicode_white_space("\u200Bx"), "\u200Bx");  // zero width space is not white
}

TEST(ArgCursor, HandsOutElementsInOrderAndRefusesInvalidUtf8) {
  const char* argv[] = {"kivo-native", "health", "\xFF", "x"};
  ArgCursor args(4, argv);
  EXPECT_EQ(*args.next().value(), "kivo-native");
  EXPECT_EQ(*args.next().value(), "health");
  // The refused element is still consumed: the next call returns "x", not the same error again.
  auto invalid = args.next();
  ASSERT_FALSE(invalid.ok());
  EXPECT_EQ(invalid.error().text, INVALID_ARGUMENT_TEXT);
  EXPECT_EQ(*args.next().value(), "x");
  // Running out is a success with an empty optional, and asking again repeats it.
  EXPECT_FALSE(args.next().value().has_value());
  EXPECT_FALSE(args.next().value().has_value());
}

}  // namespace
}  // namespace kivo
