// Text to and from the simulated CFString.
#include "platform/cf_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/sim_accounting.h"

namespace kivo {
namespace {

using kivo_test::live_objects;

// Takes raw UTF-16 units rather than text, so that a case can hold a lone surrogate, which valid
// UTF-8 cannot carry. The created string is adopted: the returned CfRef owns it.
CfRef string_of(const std::vector<UniChar>& units) {
  return std::move(CfRef::adopt(CFStringCreateWithCharacters(nullptr, units.data(),
                                                             static_cast<CFIndex>(units.size())))
                       .value());
}

std::vector<UniChar> units_of(const CfRef& string) {
  const CFIndex length = CFStringGetLength(string.as<CFStringRef>());
  std::vector<UniChar> units(static_cast<size_t>(length));
  CFStringGetCharacters(string.as<CFStringRef>(), CFRangeMake(0, length), units.data());
  return units;
}

TEST(TextFromCfString, DecodesStrictly) {
  // A pair gives 0x10000 + (high - 0xD800) * 0x400 + (low - 0xDC00): for 0xD83D, 0xDE00 that is
  // 0x10000 + 0xF400 + 0x200 = 0x1F600. In the refused row 0xD800, 0xD800, 0xDC00 the last two
  // units form a valid pair, which does not make up for the unpaired first.
  const struct {
    std::vector<UniChar> units;
    std::optional<std::string> text;  // none: refused as BadEncoding
  } cases[] = {
      {{}, ""},
      {{'a', ' ', 'b'}, "a b"},
      {{0xE9, 0x4E2D, 0x3000}, "\u00E9\u4E2D\u3000"},
      {{0xD83D, 0xDE00}, "\U0001F600"},
      {{0xDBFF, 0xDFFF}, "\U0010FFFF"},
      {{'a', 'b', 'c', 'd', 'e', 0xD83D, 0xDE00, 'f'}, "abcde\U0001F600f"},
      {{0xD800}, std::nullopt},
      {{0xDC00}, std::nullopt},
      {{'a', 'b', 'c', 'd', 0xD800, 'x'}, std::nullopt},
      {{0xD800, 0xD800, 0xDC00}, std::nullopt},
      {{0xDE00, 0xD83D}, std::nullopt},
      {{'a', 0xD83D}, std::nullopt},
  };
  // Each string is released at the end of its turn of the loop, so the count must come back to
  // this value after refused texts too.
  const int64_t before = live_objects();
  for (const auto& c : cases) {
    const CfRef string = string_of(c.units);
    const auto text = text_from_cfstring(string.get());
    ASSERT_EQ(text.ok(), c.text.has_value()) << c.text.value_or("(refused)");
    if (c.text) {
      EXPECT_EQ(text.value(), *c.text);
    } else {
      EXPECT_EQ(text.error(), TextFailure::BadEncoding);
    }
  }
  EXPECT_EQ(live_objects(), before);
}

// A long field is fetched a chunk at a time: a pair cut by a chunk's end, and a surrogate left
// unpaired there, decode as they do in a text fetched whole.
TEST(TextFromCfString, DecodesAcrossChunks) {
  const auto chunk = static_cast<size_t>(TEXT_CHUNK_UNITS);
  const struct {
    std::vector<UniChar> piece;
    std::optional<std::string> utf8;  // none: refused as BadEncoding
  } pieces[] = {
      {{0xD83D, 0xDE00}, "\U0001F600"}, {{0x4E2D}, "\u4E2D"},     {{0xD83D, 'b'}, std::nullopt},
      {{0xD83D}, std::nullopt},         {{0xDE00}, std::nullopt},
  };
  for (const auto& p : pieces) {
    // Around the end of the first chunk and of the second, and at the very end of the field.
    for (const size_t at : {chunk - 2, chunk - 1, chunk, 2 * chunk - 1}) {
      // With `at` = chunk - 1, a pair's high half is the last unit of the first chunk and its low
      // half the first unit of the second. An `after` of 0 ends the text with the piece, so a lone
      // high half has no next unit to be judged by; chunk + 3 carries the text on into a later
      // chunk.
      for (const size_t after : {size_t{0}, size_t{1}, chunk + 3}) {
        std::vector<UniChar> units(at, 'a');
        units.insert(units.end(), p.piece.begin(), p.piece.end());
        units.resize(units.size() + after, 'z');
        const auto shown = ::testing::Message() << "piece 0x" << std::hex << p.piece[0] << std::dec
                                                << " at " << at << ", then " << after;
        const auto text = text_from_cfstring(string_of(units).get());
        if (!p.utf8) {
          ASSERT_FALSE(text.ok()) << shown;
          EXPECT_EQ(text.error(), TextFailure::BadEncoding) << shown;
          continue;
        }
        ASSERT_TRUE(text.ok()) << shown;
        ASSERT_EQ(text.value(), std::string(at, 'a') + *p.utf8 + std::string(after, 'z')) << shown;
      }
    }
  }
}

TEST(TextFromCfString, LengthLimitIsInclusive) {
  // The limit counts UTF-16 units, not bytes. Each 'a' is one unit and one byte of UTF-8, so the
  // size of the decoded text can be compared with the limit directly.
  std::vector<UniChar> units(static_cast<size_t>(MAX_TEXT_UTF16_UNITS), 'a');
  const auto at_limit = text_from_cfstring(string_of(units).get());
  ASSERT_TRUE(at_limit.ok());
  EXPECT_EQ(at_limit.value().size(), static_cast<size_t>(MAX_TEXT_UTF16_UNITS));
  units.push_back('a');
  const auto over = text_from_cfstring(string_of(units).get());
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), TextFailure::TooLong);
}

TEST(TextFromCfString, RefusesWhatIsNotAString) {
  const int64_t before = live_objects();
  const auto boolean = text_from_cfstring(kCFBooleanTrue);
  ASSERT_FALSE(boolean.ok());
  EXPECT_EQ(boolean.error(), TextFailure::NotAString);
  {
    // The block releases the element before the last count, which would otherwise include it.
    const CfRef app = std::move(CfRef::adopt(AXUIElementCreateApplication(4242)).value());
    const auto element = text_from_cfstring(app.get());
    ASSERT_FALSE(element.ok());
    EXPECT_EQ(element.error(), TextFailure::NotAString);
  }
  // The borrowed value is left alone: nothing was released twice, nothing leaked.
  EXPECT_EQ(live_objects(), before);
}

TEST(CfStringFromText, EncodesSurrogatePairsAndRoundTrips) {
  const struct {
    std::string text;
    std::vector<UniChar> units;
  } cases[] = {
      {"", {}},
      {"a\0b", {'a'}},  // a C literal: the text ends at its NUL
      {std::string("a\0b", 3), {'a', 0, 'b'}},
      {"\U0001F600", {0xD83D, 0xDE00}},
      {"\u00E9\u4E2D\U0010FFFF", {0xE9, 0x4E2D, 0xDBFF, 0xDFFF}},
  };
  for (const auto& c : cases) {
    const auto string = cfstring_from_text(c.text);
    ASSERT_TRUE(string.ok());
    // The units are compared as well as the round trip, since an encoder and a decoder with the
    // same mistake would still agree with each other.
    EXPECT_EQ(units_of(*string), c.units) << c.text;
    EXPECT_EQ(text_from_cfstring(string->get()).value(), c.text);
  }
}

}  // namespace
}  // namespace kivo
