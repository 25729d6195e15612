/*
 * Turns gesture texts into a table keyed by chord, and modifier sets into event flags and back.
 * Each option given is read completely before its flag is set in the table, and the first error
 * ends the build. Two texts that name the same chord share one entry with two flags, so the
 * recogniser keeps a single press state for that key combination.
 */
#include "gestures/grammar.h"

#include <string>

namespace kivo {
namespace {

// One parsed text before it is merged into the table.
struct Gesture {
  GestureKind kind;
  Chord chord;
  GestureRole role;
};

struct ModifierName {
  std::string_view name;
  ModifierSet member;
};

// Names are compared with their case. Two spellings of one modifier give the same bit, so
// "Ctrl+KeyA" and "Control+KeyA" are the same chord.
constexpr ModifierName MODIFIER_NAMES[] = {
    {"Ctrl", MODIFIER_CONTROL}, {"Control", MODIFIER_CONTROL}, {"Alt", MODIFIER_ALT},
    {"Shift", MODIFIER_SHIFT},  {"Meta", MODIFIER_META},       {"Command", MODIFIER_META},
};

struct ModifierFlag {
  ModifierSet member;
  uint64_t mask;
};

// Both conversions below read this one table, so they stay each other's inverse for the four
// modifiers.
constexpr ModifierFlag MODIFIER_FLAGS[] = {
    {MODIFIER_CONTROL, EVENT_FLAG_CONTROL},
    {MODIFIER_ALT, EVENT_FLAG_ALTERNATE},
    {MODIFIER_SHIFT, EVENT_FLAG_SHIFT},
    {MODIFIER_META, EVENT_FLAG_COMMAND},
};

constexpr std::string_view INVALID_GESTURE = "invalid gesture: ";
constexpr std::string_view UNSUPPORTED_KIND = "unsupported gesture type: ";
constexpr std::string_view UNSUPPORTED_MODIFIER = "unsupported modifier: ";
constexpr std::string_view UNSUPPORTED_KEY = "unsupported key: ";
constexpr std::string_view NO_GESTURE = "at least one native gesture is required";

// The offending bytes follow the prefix unchanged, NULs and invalid UTF-8 included.
Failure<std::string> parse_error(std::string_view prefix, std::string_view offending) {
  std::string text(prefix);
  text.append(offending);
  return fail(std::move(text));
}

std::optional<ModifierSet> modifier_for_name(std::string_view name) {
  for (const ModifierName& modifier : MODIFIER_NAMES) {
    if (modifier.name == name) return modifier.member;
  }
  return std::nullopt;
}

// For "double:Ctrl+Shift+KeyK" the kind is Double, the modifiers are 0x01 | 0x04 = 0x05 and the
// key code is 40. Only the first colon divides the text; a later one stays in a modifier or key
// name and fails there.
Result<Gesture, std::string> read_gesture(std::string_view text, GestureRole role) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return parse_error(INVALID_GESTURE, text);

  const std::string_view kind_text = text.substr(0, colon);
  GestureKind kind;
  if (kind_text == "double") {
    kind = GestureKind::Double;
  } else if (kind_text == "hold") {
    kind = GestureKind::Hold;
  } else {
    return parse_error(UNSUPPORTED_KIND, kind_text);
  }

  // Every '+' ends a modifier name, so an empty piece is a name too; the last piece is the key.
  std::string_view rest = text.substr(colon + 1);
  ModifierSet modifiers = 0;
  // The order of the modifiers does not matter and a repeated one changes nothing. "Ctrl++KeyA"
  // fails on the empty name between the signs, while "Ctrl+" leaves an empty key name, which fails
  // below.
  for (size_t plus = rest.find('+'); plus != std::string_view::npos; plus = rest.find('+')) {
    const std::string_view name = rest.substr(0, plus);
    const std::optional<ModifierSet> member = modifier_for_name(name);
    if (!member) return parse_error(UNSUPPORTED_MODIFIER, name);
    modifiers |= *member;
    rest.remove_prefix(plus + 1);
  }
  const std::optional<KeyCode> key_code = key_code_for_name(rest);
  if (!key_code) return parse_error(UNSUPPORTED_KEY, rest);
  return Gesture{kind, Chord{*key_code, modifiers}, role};
}

// Gives a reference into the entry, so the caller sets the flag by assigning to the result.
bool& flag_of(ChordEntry& entry, GestureRole role, GestureKind kind) {
  if (role == GestureRole::Invoke) {
    return kind == GestureKind::Double ? entry.invoke_double : entry.invoke_hold;
  }
  return kind == GestureKind::Double ? entry.modes_double : entry.modes_hold;
}

}  // namespace

Result<void, std::string> parse_gesture(GestureTable& table, std::string_view text,
                                        GestureRole role) {
  Result<Gesture, std::string> gesture = read_gesture(text, role);
  if (!gesture.ok()) return fail(std::move(gesture).error());
  // Indexing creates the entry when the chord is new, so this must come after the error check: a
  // failed text would otherwise leave an entry without flags.
  flag_of(table[gesture->chord], gesture->role, gesture->kind) = true;
  return {};
}

Result<GestureTable, CommandError> build_gesture_table(std::optional<std::string_view> invoke_text,
                                                       std::optional<std::string_view> modes_text) {
  GestureTable table;
  // The invoke text is read first, so its error is the one reported when both are wrong. A text
  // that is present but empty is an error, not an absent option.
  if (invoke_text) {
    Result<void, std::string> parsed = parse_gesture(table, *invoke_text, GestureRole::Invoke);
    if (!parsed.ok()) return fail(CommandError(std::move(parsed).error()));
  }
  if (modes_text) {
    Result<void, std::string> parsed = parse_gesture(table, *modes_text, GestureRole::Modes);
    if (!parsed.ok()) return fail(CommandError(std::move(parsed).error()));
  }
  // Reached with an empty table only when neither option was given, as each parsed text leaves an
  // entry.
  if (table.empty()) return fail(CommandError(std::string(NO_GESTURE)));
  return table;
}

// Flags 0x00120000 give MODIFIER_SHIFT | MODIFIER_META, 0x0C. Dropping the other bits lets a chord
// match exactly even with Caps Lock on.
ModifierSet modifiers_from_event_flags(uint64_t flags) {
  ModifierSet modifiers = 0;
  for (const ModifierFlag& modifier : MODIFIER_FLAGS) {
    if ((flags & modifier.mask) != 0) modifiers |= modifier.member;
  }
  return modifiers;
}

uint64_t event_flags_from_modifiers(ModifierSet modifiers) {
  uint64_t flags = 0;
  for (const ModifierFlag& modifier : MODIFIER_FLAGS) {
    if ((modifiers & modifier.member) != 0) flags |= modifier.mask;
  }
  return flags;
}

}  // namespace kivo
