// How the simulated desktop reads the lines of a watcher's input script.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "sim/desktop/event_stream.h"

namespace kivo_sim {
namespace {

// A row gives the complete expected item, so fields the line doesn't mention are checked as well:
// a plain keydown must come out with repeat false and tag 0, and a mousedown with key code and
// flags 0. A value read into the wrong field therefore fails its row.
TEST(SimInputScript, ReadsEventsWithTheirOptionsInAnyOrder) {
  const struct {
    std::string line;
    uint64_t at_ms;
    StreamItem::Kind kind;
    CGEventType type;
    uint16_t key_code;
    uint64_t flags;
    bool repeat;
    int64_t tag;
  } cases[] = {
      {"@0 keydown 40 flags=0x40000", 0, StreamItem::Kind::Key, kCGEventKeyDown, 40, 0x40000, false,
       0},
      {"@120 keydown 40 repeat tag=0x1234 flags=40000", 120, StreamItem::Kind::Key, kCGEventKeyDown,
       40, 0x40000, true, 0x1234},
      {"  @7\tkeyup 65535 \r", 7, StreamItem::Kind::Key, kCGEventKeyUp, 65535, 0, false, 0},
      {"@86400000 keyup 1", 86'400'000, StreamItem::Kind::Key, kCGEventKeyUp, 1, 0, false, 0},
      {"@900 mousedown right", 900, StreamItem::Kind::Mouse, kCGEventRightMouseDown, 0, 0, false,
       0},
      {"@1 mousedown other", 1, StreamItem::Kind::Mouse, kCGEventOtherMouseDown, 0, 0, false, 0},
  };
  for (const auto& c : cases) {
    const ScriptLine parsed = parse_script_line(c.line);
    // std::get throws if the variant holds another alternative, so the kind of result is asserted
    // first; a failed assertion ends the test and leaves the later rows unchecked.
    ASSERT_TRUE(std::holds_alternative<ScriptItem>(parsed)) << c.line;
    const ScriptItem& item = std::get<ScriptItem>(parsed);
    // 86400000 is the last time accepted; the error table below has 86400001 refused.
    EXPECT_EQ(item.at_ms, c.at_ms) << c.line;
    EXPECT_EQ(item.item.kind, c.kind) << c.line;
    EXPECT_EQ(item.item.type, c.type) << c.line;
    EXPECT_EQ(item.item.key_code, c.key_code) << c.line;
    // Flags are hexadecimal with or without the prefix: the second row's flags=40000 must give
    // 0x40000, where a decimal reading would give 0x9c40.
    EXPECT_EQ(item.item.flags, c.flags) << c.line;
    EXPECT_EQ(item.item.repeat, c.repeat) << c.line;
    EXPECT_EQ(item.item.tag, c.tag) << c.line;
  }
  // A numeric pid is decimal and leaves pid_self false, which keeps it distinct from the word self
  // below.
  const ScriptLine other = parse_script_line("@5 keyup 38 tag=0x6b69766f pid=4242");
  ASSERT_TRUE(std::holds_alternative<ScriptItem>(other));
  EXPECT_EQ(std::get<ScriptItem>(other).item.pid, 4242);
  EXPECT_FALSE(std::get<ScriptItem>(other).item.pid_self);
  const ScriptLine self = parse_script_line("@5 keydown 38 pid=self");
  ASSERT_TRUE(std::holds_alternative<ScriptItem>(self));
  EXPECT_TRUE(std::get<ScriptItem>(self).item.pid_self);
  // Both words are tried because a parser that ignored the word would still pass with one of them.
  // The two switches share the granted field, so only kind tells them apart.
  for (const bool on : {false, true}) {
    const ScriptLine change =
        parse_script_line(on ? "@9 accessibility on" : "@9 accessibility off");
    ASSERT_TRUE(std::holds_alternative<ScriptItem>(change));
    EXPECT_EQ(std::get<ScriptItem>(change).item.kind, StreamItem::Kind::Accessibility);
    EXPECT_EQ(std::get<ScriptItem>(change).item.granted, on);
    const ScriptLine secure = parse_script_line(on ? "@9 secure-input on" : "@9 secure-input off");
    ASSERT_TRUE(std::holds_alternative<ScriptItem>(secure));
    EXPECT_EQ(std::get<ScriptItem>(secure).item.kind, StreamItem::Kind::SecureInput);
    EXPECT_EQ(std::get<ScriptItem>(secure).item.granted, on);
  }
  // The reason word is stored as the event type that stands for it, here the one for user input.
  const ScriptLine disabled = parse_script_line("@1000 tap-disabled user");
  ASSERT_TRUE(std::holds_alternative<ScriptItem>(disabled));
  EXPECT_EQ(std::get<ScriptItem>(disabled).item.kind, StreamItem::Kind::TapDisabled);
  EXPECT_EQ(std::get<ScriptItem>(disabled).item.notification, kCGEventTapDisabledByUserInput);
}

// A skipped line yields monostate, which is neither an item nor an error string.
TEST(SimInputScript, SkipsBlankAndCommentLinesAndNamesWhatIsWrong) {
  // The last sample would be a valid event without its #, so it shows that the mark still counts
  // after leading blanks.
  for (const char* skipped : {"", "   \t", "# a comment", "  #@5 keydown 1"}) {
    EXPECT_TRUE(std::holds_alternative<std::monostate>(parse_script_line(skipped))) << skipped;
  }
  // The long times straddle the 64-bit limit: 18446744073709551615 still fits and is refused as
  // past the maximum, while one more cannot be held and is a bad time. Key codes stop at 65535 and
  // take no 0x prefix. A repeated option is an error rather than an override, and repeat is
  // refused on keyup.
  const struct {
    std::string line, error;
  } cases[] = {
      {"keydown 40", "expected @<milliseconds> first"},
      {"@x keydown 40", "bad time '@x'"},
      {"@-1 keydown 40", "bad time '@-1'"},
      {"@86400001 keydown 40", "time '@86400001' past 86400000"},
      {"@99999999999999 keydown 40", "time '@99999999999999' past 86400000"},
      {"@18446744073709551615 keydown 40", "time '@18446744073709551615' past 86400000"},
      {"@18446744073709551616 keydown 40", "bad time '@18446744073709551616'"},
      {"@5", "missing event"},
      {"@5 keydown 65536", "bad key code '65536'"},
      {"@5 keydown 0x28", "bad key code '0x28'"},
      {"@5 keydown 40 flags=", "bad flags ''"},
      {"@5 keydown 40 flags=0x1 flags=0x2", "unexpected 'flags=0x2'"},
      {"@5 keydown 40 repeat repeat", "unexpected 'repeat'"},
      {"@5 keydown 40 tag=0xg", "bad tag '0xg'"},
      {"@5 keyup 40 repeat", "unexpected 'repeat'"},
      {"@5 mousedown left twice", "expected one word after 'mousedown'"},
      {"@5 tap-disabled later", "bad reason 'later'"},
      {"@5 keydown 40 pid=me", "bad pid 'me'"},
      {"@5 keydown 40 pid=1 pid=2", "unexpected 'pid=2'"},
      {"@5 keydown 40 source=hid", "bad source 'hid'"},
      {"@5 keyup 40 source=session source=session", "unexpected 'source=session'"},
      {"@5 accessibility maybe", "bad permission 'maybe'"},
      {"@5 secure-input maybe", "bad state 'maybe'"},
      {"@5 KeyDown 40", "unknown event 'KeyDown'"},
  };
  for (const auto& c : cases) {
    const ScriptLine parsed = parse_script_line(c.line);
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << c.line;
    // The whole message is compared, so rewording an error in the parser means changing its row
    // here.
    EXPECT_EQ(std::get<std::string>(parsed), c.error) << c.line;
  }
}

}  // namespace
}  // namespace kivo_sim
