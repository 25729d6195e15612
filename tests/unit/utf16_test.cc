// The UTF-16 and UTF-8 conversions on their own, with no platform.
#include "base/utf16.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/desktop/utf16.h"

namespace kivo {
namespace {

// Long texts mixing ASCII runs, two- and three-byte characters and surrogate pairs at every
// offset, checked against the simulation's own decoder: the block-wise paths must agree with a
// unit-by-unit reading across block and buffer boundaries.
TEST(Utf8FromUtf16, AgreesWithAUnitByUnitDecoderAtEveryAlignment) {
  const std::vector<std::vector<uint16_t>> pieces = {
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
  for (const uint16_t background : {uint16_t{'x'}, uint16_t{0xE9}, uint16_t{0x4E2D}}) {
    for (size_t piece = 0; piece < pieces.size(); ++piece) {
      for (size_t offset = 0; offset < 40; ++offset) {
        std::vector<uint16_t> units(offset + 5000, background);
        for (size_t at = offset; at + 40 < units.size(); at += 37 + offset) {
          std::copy(pieces[piece].begin(), pieces[piece].end(), units.begin() + at);
        }
        // And once ending 0 to 3 units before the text does, where the runs of pairs are cut.
        const auto tail = static_cast<ptrdiff_t>(pieces[piece].size() + offset % 4);
        std::copy(pieces[piece].begin(), pieces[piece].end(), units.end() - tail);
        const std::u16string reference(units.begin(), units.end());
        const auto text = utf8_from_utf16(units.data(), units.size());
        ASSERT_EQ(text.has_value(), kivo_sim::is_valid_utf16(reference)) << piece << " " << offset;
        if (text) {
          ASSERT_EQ(*text, kivo_sim::utf8_from_utf16_lossy(reference)) << piece << " " << offset;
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
    std::vector<uint16_t> units;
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
    std::vector<uint16_t> units;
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
            std::vector<uint16_t> units = head.units;
            std::string utf8 = head.utf8;
            for (int i = 0; i < copies; ++i) {
              units.insert(units.end(), piece.units.begin(), piece.units.end());
              if (piece.utf8) utf8 += *piece.utf8;
            }
            // Once with the tail and once ending at the piece, where the paths run out of units.
            for (const bool with_tail : {true, false}) {
              std::vector<uint16_t> text_units = units;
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
                ASSERT_FALSE(text) << shown;
                continue;
              }
              ASSERT_TRUE(text) << shown;
              ASSERT_EQ(*text, text_utf8) << shown;
              ASSERT_EQ(utf16_from_utf8(text_utf8), text_units) << shown;
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace kivo
