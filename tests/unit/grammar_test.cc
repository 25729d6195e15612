/*
 * Checks how gesture texts become a table of chords, and how modifier sets convert to and from
 * event flags. Single texts go through parse_gesture, which adds to an existing table or returns
 * an error text; pairs go through build_gesture_table, where either role may be absent. Both
 * routes end in chord entries whose four role flags are compared in full, so a flag set by mistake
 * fails as surely as a missing one. The last two tests need no table and work on bit masks alone.
 */
#include "gestures/grammar.h"

#include <gtest/gtest.h>

#include <string>

namespace kivo {
namespace {

using namespace std::string_literals;

// Expected role flags of one entry. A case names only those that must be set; the ones left out
// are still compared, as false.
struct Flags {
  bool invoke_double = false;
  bool invoke_hold = false;
  bool modes_double = false;
  bool modes_hold = false;
};

// Uses EXPECT throughout, so one run reports each flag that differs, along with the text that
// produced the entry.
void expect_flags(const ChordEntry& entry, const Flags& flags, const std::string& shown) {
  EXPECT_EQ(entry.invoke_double, flags.invoke_double) << shown;
  EXPECT_EQ(entry.invoke_hold, flags.invoke_hold) << shown;
  EXPECT_EQ(entry.modes_double, flags.modes_double) << shown;
  EXPECT_EQ(entry.modes_hold, flags.modes_hold) << shown;
}

// The errors show the order of the checks: first a colon must be there, then the type before the
// first colon is judged, then the modifiers from left to right, and the key last. So
// "double:Foo+Bar" complains of Foo and not of Bar, and "hold:Space:x" has the key "Space:x".
// Nothing is trimmed or matched without regard to case: " hold" and "space" both fail.
TEST(Grammar, FaultyTextsGiveTheirErrorAndLeaveTheTableAlone) {
  const struct {
    // Strings with their own length, because some cases contain NUL bytes; those are written with
    // the s suffix, as a plain literal would be cut at the first NUL.
    std::string text;
    std::string error;
  } cases[] = {
      {"hold", "invalid gesture: hold"},
      {"", "invalid gesture: "},
      {"double Space", "invalid gesture: double Space"},
      {"Hold:Space", "unsupported gesture type: Hold"},
      {":Space", "unsupported gesture type: "},
      {" hold:Space", "unsupported gesture type:  hold"},
      {"press:Space", "unsupported gesture type: press"},
      {"hold:", "unsupported key: "},
      {"double:Ctrl+", "unsupported key: "},
      {"double:+Space", "unsupported modifier: "},
      {"double:Ctrl++Space", "unsupported modifier: "},
      {"double:ctrl+Space", "unsupported modifier: ctrl"},
      {"double:Option+Space", "unsupported modifier: Option"},
      {"double:Cmd+Space", "unsupported modifier: Cmd"},
      {"double:Ctrl + Space", "unsupported modifier: Ctrl "},
      {"double:Foo+Bar", "unsupported modifier: Foo"},
      {"double:Shift+Bar", "unsupported key: Bar"},
      {"double:Shift", "unsupported key: Shift"},
      {"hold:Space:x", "unsupported key: Space:x"},
      {"double:Space,hold:KeyA", "unsupported key: Space,hold:KeyA"},
      {"hold:space", "unsupported key: space"},
      {"hold:Escape", "unsupported key: Escape"},
      // Outside bytes come back unchanged, NULs and invalid UTF-8 included.
      {"hold\0:Space"s, "unsupported gesture type: hold\0"s},
      {"hold:Space\0"s, "unsupported key: Space\0"s},
      {"hold:Ctrl\0+Space"s, "unsupported modifier: Ctrl\0"s},
      {"\xFF\xFE"s, "invalid gesture: \xFF\xFE"s},
      {"hold:\xC3"s, "unsupported key: \xC3"s},
      {std::string(100000, '+'), "invalid gesture: " + std::string(100000, '+')},
      {"hold:" + std::string(100000, '+'), "unsupported modifier: "},
  };
  for (const auto& c : cases) {
    // The table starts with a valid Invoke gesture and the faulty text is parsed for Modes.
    // Anything the failed parse left behind would show up as a second entry or as a modes flag.
    GestureTable table;
    ASSERT_TRUE(parse_gesture(table, "hold:KeyA", GestureRole::Invoke).ok());
    const Result<void, std::string> result = parse_gesture(table, c.text, GestureRole::Modes);
    ASSERT_FALSE(result.ok()) << c.text;
    EXPECT_EQ(result.error(), c.error) << c.text;
    ASSERT_EQ(table.size(), 1u) << c.text;
    // KeyA has key code 0, so Chord{0, 0} is the plain A entered above and not an empty chord.
    expect_flags(table.at(Chord{0, 0}), {.invoke_hold = true}, c.text);
  }
}

// Ctrl and Control name one modifier, as do Meta and Command, and naming it twice adds nothing:
// "Meta+Command+Shift+Alt" gives three bits. The order of modifiers does not matter either. When
// both roles use the same chord they share one entry, which carries the flags of both.
TEST(Grammar, AcceptedFormsNameTheirChord) {
  const struct {
    // An empty optional means that the role has no gesture. That differs from an empty string,
    // which is a gesture text and a faulty one.
    std::optional<std::string> invoke;
    std::optional<std::string> modes;
    Chord chord;
    Flags flags;
  } cases[] = {
      {"hold:Space", {}, {49, 0}, {.invoke_hold = true}},
      {{}, "hold:Space", {49, 0}, {.modes_hold = true}},
      {"double:Control+KeyK", {}, {40, MODIFIER_CONTROL}, {.invoke_double = true}},
      {"double:Control+Command+Digit1",
       {},
       {18, MODIFIER_CONTROL | MODIFIER_META},
       {.invoke_double = true}},
      {"double:Command+Ctrl+Digit1",
       {},
       {18, MODIFIER_CONTROL | MODIFIER_META},
       {.invoke_double = true}},
      {"double:Ctrl+Control+KeyA", {}, {0, MODIFIER_CONTROL}, {.invoke_double = true}},
      {"hold:Meta+Command+Shift+Alt+F12",
       {},
       {111, MODIFIER_META | MODIFIER_SHIFT | MODIFIER_ALT},
       {.invoke_hold = true}},
      {"double:Space", "hold:Space", {49, 0}, {.invoke_double = true, .modes_hold = true}},
      {"double:Space", "double:Space", {49, 0}, {.invoke_double = true, .modes_double = true}},
      {"hold:Shift+Space",
       "hold:Shift+Space",
       {49, MODIFIER_SHIFT},
       {.invoke_hold = true, .modes_hold = true}},
  };
  for (const auto& c : cases) {
    const std::string shown = c.invoke.value_or("-") + " " + c.modes.value_or("-");
    // Takes its argument by reference because the view it returns points into the case's own
    // string; a by-value parameter would be gone before the view was used.
    const auto view = [](const std::optional<std::string>& text) {
      return text ? std::optional<std::string_view>(*text) : std::nullopt;
    };
    Result<GestureTable, CommandError> table = build_gesture_table(view(c.invoke), view(c.modes));
    ASSERT_TRUE(table.ok()) << shown << ": " << table.error().text;
    // Also holds for the cases that give two gestures, since both name the same chord.
    ASSERT_EQ(table->size(), 1u) << shown;
    ASSERT_TRUE(table->contains(c.chord)) << shown;
    const ChordEntry& entry = table->at(c.chord);
    expect_flags(entry, c.flags, shown);
    // Parsing fills in the role flags and nothing else; an entry that began with a tap pending or
    // a key down would act on input that never came.
    EXPECT_FALSE(entry.pending_tap_ms || entry.hold_started_ms || entry.is_down ||
                 entry.hold_fired || entry.double_fired || entry.interrupted)
        << shown;
  }
}

// The counterpart to the shared entry above: different chords stay apart, each with the flag of
// its own role.
TEST(Grammar, TwoChordsMakeTwoEntries) {
  Result<GestureTable, CommandError> table =
      build_gesture_table("double:Control+KeyK", "hold:Space");
  ASSERT_TRUE(table.ok());
  ASSERT_EQ(table->size(), 2u);
  EXPECT_TRUE(table->at(Chord{40, MODIFIER_CONTROL}).invoke_double);
  EXPECT_TRUE(table->at(Chord{49, 0}).modes_hold);
}

// With "hold:Nope" and "nope" both texts are faulty, yet only the invoke error is returned. The
// modes error appears once invoke is valid or absent.
TEST(Grammar, TableErrorsComeInvokeFirst) {
  const struct {
    std::optional<std::string_view> invoke;
    std::optional<std::string_view> modes;
    std::string error;
  } cases[] = {
      {{}, {}, "at least one native gesture is required"},
      {"", {}, "invalid gesture: "},
      {{}, "", "invalid gesture: "},
      {"hold:Nope", "nope", "unsupported key: Nope"},
      {"hold:Space", "double:Cmd+Space", "unsupported modifier: Cmd"},
  };
  for (const auto& c : cases) {
    Result<GestureTable, CommandError> table = build_gesture_table(c.invoke, c.modes);
    ASSERT_FALSE(table.ok()) << c.error;
    EXPECT_EQ(table.error().text, c.error);
  }
}

// Bits are judged one by one, so unrelated ones neither add a modifier nor hide one. 0x160000 is
// 0x100000 + 0x40000 + 0x20000, giving Meta, Control and Shift; all bits set give just the four
// modifiers, 0x0F.
TEST(ModifierFlags, MapsTheFourModifiersAndIgnoresOtherBits) {
  const struct {
    uint64_t flags;
    ModifierSet modifiers;
  } cases[] = {
      {0, 0},
      {0x40000, MODIFIER_CONTROL},
      {0x80000, MODIFIER_ALT},
      {0x20000, MODIFIER_SHIFT},
      {0x100000, MODIFIER_META},
      {0x160000, MODIFIER_CONTROL | MODIFIER_SHIFT | MODIFIER_META},
      {0x10000, 0},                                 // Caps Lock
      {0x800000 | 0x400000 | 0x200000 | 0x100, 0},  // Fn, Help, numeric pad, device bits
      {~uint64_t{0}, 0x0F},
      {~uint64_t{0x40000}, MODIFIER_ALT | MODIFIER_SHIFT | MODIFIER_META},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(modifiers_from_event_flags(c.flags), c.modifiers) << std::hex << c.flags;
  }
}

// Runs through all 16 sets, from 0 to 0x0F. The mask 0x1E0000 is the sum of the four modifier
// bits, 0x100000 + 0x80000 + 0x40000 + 0x20000.
TEST(ModifierFlags, EveryModifierSetRoundTripsThroughItsFlags) {
  EXPECT_EQ(event_flags_from_modifiers(0), 0u);
  EXPECT_EQ(event_flags_from_modifiers(MODIFIER_CONTROL), 0x40000u);
  EXPECT_EQ(event_flags_from_modifiers(0x0F), 0x1E0000u);
  for (ModifierSet set = 0; set <= 0x0F; ++set) {
    const uint64_t flags = event_flags_from_modifiers(set);
    // The way back ignores unrelated bits, so the round trip alone would not notice a stray one;
    // this check does.
    EXPECT_EQ(flags & ~uint64_t{0x1E0000}, 0u) << int(set);
    EXPECT_EQ(modifiers_from_event_flags(flags), set) << int(set);
  }
}

}  // namespace
}  // namespace kivo
