// Text to and from the simulated CFString.
#include "platform/cf_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sim/desktop/utf16.h"
#include "tests/support/sim_accounting.h"

namespace kivo {
namespace {

using kivo_test::live_objects;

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
  const struct {
    std::vector<UniChar> units;
    bool ok;
    std::string result;  // the text, or the error
  } cases[] = {
      {{}, true, ""},
      {{'a', ' ', 'b'}, true, "a b"},
      {{0xE9, 0x4E2D, 0x3000}, true, "\u00E9\u4E2D\u3000"},
      {{0xD83D, 0xDE00}, true, "\U0001F600"},
      {{0xDBFF, 0xDFFF}, true, "\U0010FFFF"},
      {{'a', 'b', 'c', 'd', 'e', 0xD83D, 0xDE00, 'f'}, true, "abcde\U0001F600f"},
      {{0xD800}, false, std::string(BAD_ENCODING_TEXT)},
      {{0xDC00}, false, std::string(BAD_ENCODING_TEXT)},
      {{'a', 'b', 'c', 'd', 0xD800, 'x'}, false, std::string(BAD_ENCODING_TEXT)},
      {{0xD800, 0xD800, 0xDC00}, false, std::string(BAD_ENCODING_TEXT)},
      {{0xDE00, 0xD83D}, false, std::string(BAD_ENCODING_TEXT)},
      {{'a', 0xD83D}, false, std::string(BAD_ENCODING_TEXT)},
  };
  const int64_t before = live_objects();
  for (const auto& c : cases) {
    const CfRef string = string_of(c.units);
    const auto text = text_from_cfstring(string.get());
    ASSERT_EQ(text.ok(), c.ok) << c.result;
    EXPECT_EQ(c.ok ? text.value() : text.error(), c.result);
  }
  EXPECT_EQ(live_objects(), before);
}

// Long texts mixing ASCII runs, two- and three-byte characters and surrogate pairs at every
// offset, checked against the simulation's own decoder: the block-wise paths must agree with a
// unit-by-unit reading across block and buffer boundaries.
TEST(Utf8FromUtf16, AgreesWithAUnitByUnitDecoderAtEveryAlignment) {
  const std::vector<std::vector<UniChar>> pieces = {
      {'a'},
      {0xE9},
      {0x4E2D},
      {0xD83D, 0xDE00},
      {0xD800},
      {0xDC00},
      {0xFFFF},
      // Runs of pairs, with the extreme characters, and runs that end in a lone surrogate.
      {0xD800, 0xDC00, 0xDBFF, 0xDFFF},
      {0xDBFF, 0xDFFF, 0xD83D, 0xDE00, 0xD800, 0xDC00},
      {0xD83D, 0xDE00, 0xD83D},
      {0xD83D, 0xDE00, 0xDC00},
      {0xD83D, 0xDE00, 0xD83D, 0xDE00, 0xDBFF}};
  // Backgrounds of ASCII, of two-byte and of three-byte characters reach every block path.
  for (const UniChar background : {UniChar{'x'}, UniChar{0xE9}, UniChar{0x4E2D}}) {
    for (size_t piece = 0; piece < pieces.size(); ++piece) {
      for (size_t offset = 0; offset < 40; ++offset) {
        std::vector<UniChar> units(offset + 5000, background);
        for (size_t at = offset; at + 40 < units.size(); at += 37 + offset) {
          std::copy(pieces[piece].begin(), pieces[piece].end(), units.begin() + at);
        }
        // And once ending 0 to 3 units before the text does, where the runs of pairs are cut.
        const auto tail = static_cast<ptrdiff_t>(pieces[piece].size() + offset % 4);
        std::copy(pieces[piece].begin(), pieces[piece].end(), units.end() - tail);
        const std::u16string reference(units.begin(), units.end());
        const auto text = utf8_from_utf16(units.data(), units.size());
        ASSERT_EQ(text.ok(), kivo_sim::is_valid_utf16(reference)) << piece << " " << offset;
        if (text.ok()) {
          ASSERT_EQ(text.value(), kivo_sim::utf8_from_utf16_lossy(reference))
              << piece << " " << offset;
        }
      }
    }
  }
}

TEST(TextFromCfString, LengthLimitIsInclusive) {
  std::vector<UniChar> units(static_cast<size_t>(MAX_TEXT_UTF16_UNITS), 'a');
  const auto at_limit = text_from_cfstring(string_of(units).get());
  ASSERT_TRUE(at_limit.ok());
  EXPECT_EQ(at_limit.value().size(), static_cast<size_t>(MAX_TEXT_UTF16_UNITS));
  units.push_back('a');
  const auto over = text_from_cfstring(string_of(units).get());
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), TOO_LONG_TEXT);
}

TEST(TextFromCfString, RefusesWhatIsNotAString) {
  const int64_t before = live_objects();
  const auto boolean = text_from_cfstring(kCFBooleanTrue);
  ASSERT_FALSE(boolean.ok());
  EXPECT_EQ(boolean.error(), NOT_TEXT_TEXT);
  {
    const CfRef app = std::move(CfRef::adopt(AXUIElementCreateApplication(4242)).value());
    const auto element = text_from_cfstring(app.get());
    ASSERT_FALSE(element.ok());
    EXPECT_EQ(element.error(), NOT_TEXT_TEXT);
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
    EXPECT_EQ(units_of(*string), c.units) << c.text;
    EXPECT_EQ(text_from_cfstring(string->get()).value(), c.text);
  }
}

}  // namespace
}  // namespace kivo
