// The gesture grammar against a plain reading of its rules: any two option texts give the same
// table, or the same one error text, as a straightforward parser written from those rules; and
// the texts that name a parsed table's gestures parse back to that table.
//
// Input: a presence byte (bit 0 invoke, bit 1 modes), the invoke text's length byte, the invoke
// text, then the modes text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fuzz/require.h"
#include "gestures/grammar.h"
#include "tests/support/key_table.h"

namespace {

using namespace kivo;
using kivo_fuzz::require;
using kivo_test::KEY_NAMES;
using kivo_test::KeyName;

struct ModifierName {
  std::string_view name;
  ModifierSet member;
};

// The modifier names restated from the rules, not taken from grammar.cc, so that the reference
// parser does not share a mistake with the parser it checks.
constexpr ModifierName MODIFIER_NAMES[] = {
    {"Ctrl", MODIFIER_CONTROL}, {"Control", MODIFIER_CONTROL}, {"Alt", MODIFIER_ALT},
    {"Shift", MODIFIER_SHIFT},  {"Meta", MODIFIER_META},       {"Command", MODIFIER_META},
};

// What one valid text yields: one kind and one chord, so a text never names two gestures.
struct Parsed {
  GestureKind kind;
  Chord chord;
};

// Checks run in a fixed order and the first failure decides the error text: colon, then kind, then
// modifiers from left to right, then key. "double:Control+KeyK" splits at the first colon, and its
// rest becomes the pieces "Control" and "KeyK".
std::variant<Parsed, std::string> reference_parse(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return "invalid gesture: " + std::string(text);
  const std::string_view kind = text.substr(0, colon);
  if (kind != "double" && kind != "hold") return "unsupported gesture type: " + std::string(kind);
  std::vector<std::string_view> pieces;
  std::string_view rest = text.substr(colon + 1);
  for (size_t plus; (plus = rest.find('+')) != std::string_view::npos;
       rest.remove_prefix(plus + 1)) {
    pieces.push_back(rest.substr(0, plus));
  }
  // What follows the last plus is pushed even when empty, so `pieces` has at least one element and
  // `pieces.back()` below is valid. "hold:" gives a single empty piece, which is looked up as the
  // key.
  pieces.push_back(rest);
  ModifierSet modifiers = 0;
  for (size_t i = 0; i + 1 < pieces.size(); ++i) {
    const auto* found = std::find_if(std::begin(MODIFIER_NAMES), std::end(MODIFIER_NAMES),
                                     [&](const ModifierName& m) { return m.name == pieces[i]; });
    if (found == std::end(MODIFIER_NAMES)) return "unsupported modifier: " + std::string(pieces[i]);
    // A set union, so repeats and synonyms collapse: "Ctrl+Control+KeyK" gives the same chord as
    // "Control+KeyK".
    modifiers |= found->member;
  }
  const auto* key = std::find_if(std::begin(KEY_NAMES), std::end(KEY_NAMES),
                                 [&](const KeyName& k) { return k.name == pieces.back(); });
  if (key == std::end(KEY_NAMES)) return "unsupported key: " + std::string(pieces.back());
  return Parsed{kind == "double" ? GestureKind::Double : GestureKind::Hold, {key->code, modifiers}};
}

void set_flag(ChordEntry& entry, GestureRole role, GestureKind kind) {
  const bool invoke = role == GestureRole::Invoke, dbl = kind == GestureKind::Double;
  (invoke ? (dbl ? entry.invoke_double : entry.invoke_hold)
          : (dbl ? entry.modes_double : entry.modes_hold)) = true;
}

// The invoke text is parsed first, so when both texts are wrong its error is the one returned. An
// absent text is skipped, but a present empty one is parsed and fails for want of a colon.
std::variant<GestureTable, std::string> reference_table(std::optional<std::string_view> invoke,
                                                        std::optional<std::string_view> modes) {
  GestureTable table;
  for (const auto& [text, role] :
       {std::pair{invoke, GestureRole::Invoke}, std::pair{modes, GestureRole::Modes}}) {
    if (!text) continue;
    auto parsed = reference_parse(*text);
    // `error` points into `parsed`, a local of this pass, so the string is moved out into the
    // result.
    if (auto* error = std::get_if<std::string>(&parsed)) return std::move(*error);
    const Parsed& gesture = std::get<Parsed>(parsed);
    // Indexing creates the entry on first use. Two texts with the same chord therefore share one
    // entry with two flags, and the table has one entry, not two.
    set_flag(table[gesture.chord], role, gesture.kind);
  }
  if (table.empty()) return std::string("at least one native gesture is required");
  return table;
}

// The recognition fields are compared along with the gesture flags, so a freshly parsed entry must
// also start in the default state.
bool same_entry(const ChordEntry& a, const ChordEntry& b) {
  return a.invoke_double == b.invoke_double && a.invoke_hold == b.invoke_hold &&
         a.modes_double == b.modes_double && a.modes_hold == b.modes_hold &&
         a.pending_tap_ms == b.pending_tap_ms && a.hold_started_ms == b.hold_started_ms &&
         a.is_down == b.is_down && a.hold_fired == b.hold_fired &&
         a.double_fired == b.double_fired && a.interrupted == b.interrupted;
}

bool same_table(const GestureTable& a, const GestureTable& b) {
  if (a.size() != b.size()) return false;
  // With equal sizes and unique keys, finding each chord of `a` in `b` is enough; no second pass
  // from `b` is needed.
  for (const auto& [chord, entry] : a) {
    const auto found = b.find(chord);
    if (found == b.end() || !same_entry(entry, found->second)) return false;
  }
  return true;
}

// A text naming the gesture; `variant` picks among the modifier names and their order.
std::string gesture_text(GestureKind kind, Chord chord, unsigned variant) {
  std::vector<std::string_view> names;
  for (const ModifierName& m : MODIFIER_NAMES) {
    // Control and Meta have two names each: the first of the pair, or the second.
    const bool second_name = m.name == "Control" || m.name == "Command";
    const bool has_two = second_name || m.name == "Ctrl" || m.name == "Meta";
    // Bit 0 of `variant` picks the second name of a pair; Alt and Shift have one name and ignore
    // it. For Control with Shift, variant 1 gives "Control+Shift+" and variant 3, which also
    // reverses the order, "Shift+Control+".
    if ((chord.modifiers & m.member) && (!has_two || second_name == ((variant & 1) != 0))) {
      names.push_back(m.name);
    }
  }
  if (variant & 2) std::reverse(names.begin(), names.end());
  std::string text = kind == GestureKind::Double ? "double:" : "hold:";
  for (std::string_view name : names) (text += name) += '+';
  const auto* key = std::find_if(std::begin(KEY_NAMES), std::end(KEY_NAMES),
                                 [&](const KeyName& k) { return k.code == chord.key_code; });
  require(key != std::end(KEY_NAMES));
  return text += key->name;
}

// Each role has at most one flag set in the whole table, because each text adds one, so no
// assignment here overwrites another. Bits 0 and 1 of `variant` shape the invoke text, bits 2 and
// 3 the modes text.
void check_round_trip(const GestureTable& table, unsigned variant) {
  std::optional<std::string> invoke, modes;
  for (const auto& [chord, entry] : table) {
    if (entry.invoke_double) invoke = gesture_text(GestureKind::Double, chord, variant);
    if (entry.invoke_hold) invoke = gesture_text(GestureKind::Hold, chord, variant);
    if (entry.modes_double) modes = gesture_text(GestureKind::Double, chord, variant >> 2);
    if (entry.modes_hold) modes = gesture_text(GestureKind::Hold, chord, variant >> 2);
  }
  auto again = build_gesture_table(invoke, modes);
  require(again.ok() && same_table(*again, table));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t presence = data[0];
  // The length byte is cut to the bytes that remain: with 10 bytes of input and a length of 200,
  // the invoke text takes 8 and the modes text is empty.
  const size_t invoke_size = std::min<size_t>(data[1], size - 2);
  const char* text = reinterpret_cast<const char*>(data + 2);
  std::optional<std::string_view> invoke, modes;
  if (presence & 1) invoke = std::string_view(text, invoke_size);
  if (presence & 2) modes = std::string_view(text + invoke_size, size - 2 - invoke_size);

  auto table = build_gesture_table(invoke, modes);
  auto expected = reference_table(invoke, modes);
  if (auto* error = std::get_if<std::string>(&expected)) {
    // The wording must match exactly, not just the fact of failure.
    require(!table.ok() && table.error().text == *error);
    return 0;
  }
  require(table.ok() && same_table(*table, std::get<GestureTable>(expected)));
  require(!table->empty() && table->size() <= 2);
  check_round_trip(*table, presence >> 2);
  return 0;
}
