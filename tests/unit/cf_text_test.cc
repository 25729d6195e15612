// Text to and from the simulated CFString.
#include "platform/cf_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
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

// Every boundary of the surrogate ranges and of the supplementary planes, both ways, each piece
// alone and set among runs of ASCII, three-byte characters and surrogate pairs at every offset
// of a block, so that the unit-by-unit path, the two-pairs-at-once path and the block paths each
// meet it. The expected bytes are written out by hand, not made by another converter.
TEST(Utf16AndUtf8, EveryBoundaryOfTheSurrogatesAndPlanesConvertsBothWaysOnEveryPath) {
  const struct {
    std::vector<UniChar> units;
    std::optional<std::string> utf8;  // none: refused as an unpaired surrogate
  } pieces[] = {
      {{0x7F}, "\x7F"},
      {{0x80}, "\xC2\x80"},
      {{0x7FF}, "\xDF\xBF"},
      {{0x800}, "\xE0\xA0\x80"},
      {{0xD7FF}, "\xED\x9F\xBF"},
      {{0xD800}, std::nullopt},
      {{0xDBFF}, std::nullopt},
      {{0xDC00}, std::nullopt},
      {{0xDFFF}, std::nullopt},
      {{0xE000}, "\xEE\x80\x80"},
      {{0xFFFF}, "\xEF\xBF\xBF"},
      {{0xD800, 0xDC00}, "\xF0\x90\x80\x80"},  // U+10000
      {{0xD800, 0xDFFF}, "\xF0\x90\x8F\xBF"},  // U+103FF
      {{0xDBFF, 0xDC00}, "\xF4\x8F\xB0\x80"},  // U+10FC00
      {{0xDBFF, 0xDFFF}, "\xF4\x8F\xBF\xBF"},  // U+10FFFF
      {{0xDC00, 0xD800}, std::nullopt},        // a pair the wrong way round
      {{0xDFFF, 0xDBFF}, std::nullopt},
      {{0xD800, 0xD800}, std::nullopt},
      {{0xDBFF, 0xE000}, std::nullopt},  // a high surrogate before the first unit after them
      {{0xD7FF, 0xDC00}, std::nullopt},  // a low one after the last unit before them
  };
  struct Run {
    std::vector<UniChar> units;
    std::string utf8;
  };
  const Run fills[] = {
      {{'a'}, "a"},
      {{0x4E2D}, "\xE4\xB8\xAD"},
      {{0xFFFF}, "\xEF\xBF\xBF"},
      {{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
  };
  // `count` units of the fill; a pair fill that does not come out even ends in an 'a'.
  const auto run_of = [](const Run& fill, size_t count) {
    Run run;
    while (run.units.size() + fill.units.size() <= count) {
      run.units.insert(run.units.end(), fill.units.begin(), fill.units.end());
      run.utf8 += fill.utf8;
    }
    run.utf8.append(count - run.units.size(), 'a');
    run.units.resize(count, 'a');
    return run;
  };
  for (const auto& piece : pieces) {
    for (const Run& before : fills) {
      for (const Run& after : fills) {
        // Up to 34 units before it: every offset in a block of 16 and past two of them. Twice in
        // a row: a pair then meets the two-pairs-at-once path with a pair on either side.
        for (size_t offset = 0; offset <= 34; ++offset) {
          for (int copies = 1; copies <= 2; ++copies) {
            Run head = run_of(before, offset);
            const Run tail = run_of(after, 20);
            std::vector<UniChar> units = head.units;
            std::string utf8 = head.utf8;
            for (int i = 0; i < copies; ++i) {
              units.insert(units.end(), piece.units.begin(), piece.units.end());
              if (piece.utf8) utf8 += *piece.utf8;
            }
            // Once with the tail and once ending at the piece, where the paths run out of units.
            for (const bool with_tail : {true, false}) {
              std::vector<UniChar> text_units = units;
              std::string text_utf8 = utf8;
              if (with_tail) {
                text_units.insert(text_units.end(), tail.units.begin(), tail.units.end());
                text_utf8 += tail.utf8;
              }
              const auto shown = ::testing::Message()
                                 << "piece from 0x" << std::hex << piece.units[0] << " after "
                                 << std::dec << offset << " units of 0x" << std::hex
                                 << before.units[0] << ", copies " << copies << ", tail "
                                 << with_tail;
              const auto text = utf8_from_utf16(text_units.data(), text_units.size());
              if (!piece.utf8) {
                ASSERT_FALSE(text.ok()) << shown;
                EXPECT_EQ(text.error(), BAD_ENCODING_TEXT);
                continue;
              }
              ASSERT_TRUE(text.ok()) << shown;
              ASSERT_EQ(text.value(), text_utf8) << shown;
              ASSERT_EQ(utf16_from_utf8(text_utf8), text_units) << shown;
            }
          }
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
