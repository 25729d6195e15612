// Writes the gesture grammar's names for docs/protocol.md from the program's own tables: the
// modifier spellings and event flags of gestures/grammar.cc and the key names and codes of
// gestures/key_names.cc. Those tables are private to their files, so the files are compiled into
// this tool as they are: the document is made from what the program reads, never from a copy.
//
//   kivo_protocol_grammar --check docs/protocol.md   fails when the document's section differs
//   kivo_protocol_grammar --write docs/protocol.md   rewrites that section
//   kivo_protocol_grammar                            prints the section
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>

#include "gestures/grammar.cc"
#include "gestures/key_names.cc"

namespace {

constexpr std::string_view BEGIN =
    "<!-- BEGIN gesture names: written by kivo_protocol_grammar -->\n";
constexpr std::string_view END = "<!-- END gesture names -->\n";

std::string_view member_name(kivo::ModifierSet member) {
  switch (member) {
    case kivo::MODIFIER_CONTROL:
      return "Control";
    case kivo::MODIFIER_ALT:
      return "Alt";
    case kivo::MODIFIER_SHIFT:
      return "Shift";
    case kivo::MODIFIER_META:
      return "Meta (the Command key)";
    default:
      return {};
  }
}

[[noreturn]] void drifted(const std::string& what) {
  std::cerr << "kivo_protocol_grammar: " << what << ": mend the tool with the tables\n";
  std::exit(2);
}

// One name and its code, after asking the lookup that the name gives that code: the stems below
// ("Key", "Digit", "F") are in the lookup's code, not in a table.
std::string named(const std::string& name, kivo::KeyCode code) {
  if (kivo::key_code_for_name(name) != code) drifted("the lookup does not give " + name);
  return "`" + name + "` " + std::to_string(code);
}

template <size_t N>
std::string stem_row(const std::string& label, const std::string& stem, char first,
                     const std::array<kivo::KeyCode, N>& codes) {
  std::string row = "| " + label + " |";
  for (size_t i = 0; i < N; ++i) {
    row += (i == 0 ? " " : ", ") + named(stem + static_cast<char>(first + i), codes[i]);
  }
  return row + " |\n";
}

std::string section() {
  std::ostringstream out;
  out << BEGIN;
  out << "\n| Modifier | Spellings | Event flag |\n|---|---|---|\n";
  for (const kivo::ModifierFlag& flag : kivo::MODIFIER_FLAGS) {
    const std::string_view name = member_name(flag.member);
    if (name.empty()) drifted("a modifier the tool cannot name");
    out << "| " << name << " |";
    bool first = true;
    for (const kivo::ModifierName& spelling : kivo::MODIFIER_NAMES) {
      if (spelling.member != flag.member) continue;
      out << (first ? " `" : ", `") << spelling.name << "`";
      first = false;
    }
    if (first) drifted(std::string(name) + " has no spelling");
    char mask[32];
    std::snprintf(mask, sizeof mask, "0x%llx", static_cast<unsigned long long>(flag.mask));
    out << " | " << mask << " |\n";
  }

  size_t count = kivo::LETTER_CODES.size() + kivo::DIGIT_CODES.size();
  out << "\n| Keys | Name and macOS virtual key code |\n|---|---|\n";
  out << stem_row("Letters (by position on the ANSI layout)", "Key", 'A', kivo::LETTER_CODES);
  out << stem_row("Digits of the main block", "Digit", '0', kivo::DIGIT_CODES);
  out << "| Function keys |";
  for (size_t i = 0; i < kivo::FUNCTION_CODES.size(); ++i) {
    out << (i == 0 ? " " : ", ") << named("F" + std::to_string(i + 1), kivo::FUNCTION_CODES[i]);
  }
  count += kivo::FUNCTION_CODES.size();
  out << " |\n| Other keys |";
  for (size_t i = 0; i < std::size(kivo::NAMED_KEYS); ++i) {
    const kivo::NamedKey& key = kivo::NAMED_KEYS[i];
    out << (i == 0 ? " " : ", ") << named(std::string(key.name), key.code);
  }
  count += std::size(kivo::NAMED_KEYS);
  out << " |\n\nThese " << count << " names are all there are: any other name, another letter case "
      << "included, fails with `unsupported key: <name>`.\n\n";
  out << END;
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string generated = section();
  if (argc == 1) {
    std::cout << generated;
    return 0;
  }
  const std::string mode = argv[1];
  if (argc != 3 || (mode != "--check" && mode != "--write")) {
    std::cerr << "usage: kivo_protocol_grammar [--check|--write DOCUMENT]\n";
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  const std::string document{std::istreambuf_iterator<char>(in), {}};
  const size_t begin = document.find(BEGIN);
  const size_t end = document.find(END);
  if (!in || begin == std::string::npos || end == std::string::npos || end < begin) {
    std::cerr << argv[2] << " has no section between \"" << BEGIN.substr(0, BEGIN.size() - 1)
              << "\" and \"" << END.substr(0, END.size() - 1) << "\"\n";
    return 1;
  }
  const std::string current = document.substr(begin, end + END.size() - begin);
  if (mode == "--check") {
    if (current == generated) return 0;
    std::cerr << argv[2] << ": the gesture names differ from the program's tables; run "
              << "kivo_protocol_grammar --write " << argv[2] << "\n--- the document\n"
              << current << "--- the tables\n"
              << generated;
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << document.substr(0, begin) << generated << document.substr(end + END.size());
  return out ? 0 : 1;
}
