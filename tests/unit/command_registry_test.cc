// Where a command is written down, held together: the command table (its word and handler), the
// protocol schema (its map of commands, $defs/commands/$defs, gives the one definition of its
// lines, and the root lists that definition) and README.md's table of commands. A command left out
// of one of them fails here, named. The fault sweeps hold themselves to the schema
// (fault_sweep_test.cc).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.h"

namespace kivo {
namespace {

using nlohmann::json;

// Only the fault texts use these two names. disagreements() spells out the path it looks up, and
// the expected faults in NamesEachOmission repeat the wording, so a change here has to be made
// there too.
constexpr std::string_view COMMAND_MAP = "$defs/commands/$defs";
constexpr std::string_view README_TABLE = "README.md's table of commands";

// A file that cannot be opened gives an empty string rather than an error;
// TableSchemaAndReadmeAgree checks for that before it parses anything.
std::string read_source(const std::string& name) {
  std::ifstream file(std::string(KIVO_SOURCE_DIR) + "/" + name);
  return {std::istreambuf_iterator<char>(file), {}};
}

// The cells of a table row, split at the bars that are not escaped as `\|`.
std::vector<std::string> cells(const std::string& row) {
  // Starting at 1 skips the row's opening bar, and only a bar ends a cell, so text after the last
  // bar is dropped. Spaces stay: `| a | b |` gives " a " and " b ".
  std::vector<std::string> cells;
  std::string cell;
  for (size_t i = 1; i < row.size(); ++i) {
    if (row[i] == '\\' && i + 1 < row.size() && row[i + 1] == '|') {
      cell += '|';
      ++i;
    } else if (row[i] == '|') {
      cells.push_back(cell);
      cell.clear();
    } else {
      cell += row[i];
    }
  }
  return cells;
}

// Each command word of the README's table of commands (the first word of every code span in a
// row's first cell), with whether its row says it writes nothing.
std::map<std::string, bool> readme_commands(const std::string& readme) {
  std::map<std::string, bool> silent_by_word;
  // Without the heading or the table the result is empty, and disagreements() then reports each
  // word of the command table as missing from the README.
  const size_t section = readme.find("\n## Commands\n");
  if (section == std::string::npos) return silent_by_word;
  const size_t table = readme.find("\n| Command |", section);
  if (table == std::string::npos) return silent_by_word;
  // The first blank line ends the table. If there is none, `end` is npos and the length below is
  // larger than what remains, which substr cuts to the end of the text.
  const size_t end = readme.find("\n\n", table);
  const std::string rows = readme.substr(table + 1, end - table - 1);
  const std::regex code_span("`([^` ]+)[^`]*`");
  size_t start = 0;
  for (int index = 0; start < rows.size(); ++index) {
    // A last line without a newline gives npos, which min turns into the end of the rows.
    const size_t line_end = std::min(rows.find('\n', start), rows.size());
    const std::vector<std::string> row = cells(rows.substr(start, line_end - start));
    start = line_end + 1;
    if (index < 2 || row.size() < 2) continue;  // the header and its rule
    // Silent means that the reply cell's first text is "nothing": for " nothing " both positions
    // are 1, while for " `{}` " they are 1 and npos.
    const bool silent = row[1].find_first_not_of(' ') == row[1].find("nothing");
    for (auto it = std::sregex_iterator(row[0].begin(), row[0].end(), code_span);
         it != std::sregex_iterator(); ++it) {
      silent_by_word[(*it)[1]] = silent;
    }
  }
  return silent_by_word;
}

// What is wrong with how the table, the schema and the README name the commands; one text per
// fault, empty when they agree.
std::vector<std::string> disagreements(const std::vector<std::string>& table, const json& schema,
                                       const std::string& readme) {
  // Faults are added in the order of the checks below, and NamesEachOmission compares whole lists,
  // so moving a check changes what it must expect.
  std::vector<std::string> faults;
  const std::set<std::string> words(table.begin(), table.end());

  std::map<std::string, std::string> definition_of;  // command word to definition
  // A missing map of commands reads as an empty one. `$defs` and `anyOf` themselves must be
  // present: the schema is const, so operator[] cannot add a missing key.
  const json commands =
      schema["$defs"].value("commands", json::object()).value("$defs", json::object());
  for (const auto& [word, entry] : commands.items()) {
    const std::string ref = entry.value("$ref", "");
    // Keeps what follows the last slash: "#/$defs/BetaReply" gives "BetaReply". Without a slash,
    // rfind gives npos, npos + 1 wraps to 0 and the whole text is kept.
    const std::string name = ref.substr(ref.rfind('/') + 1);
    if (entry.size() != 1 || !ref.starts_with("#/$defs/") || !schema["$defs"].contains(name)) {
      faults.push_back("`" + word + "` in the schema's " + std::string(COMMAND_MAP) +
                       " is not a $ref to one of its definitions");
      // The word gets no definition, so if the README says it writes a reply, the check against
      // the README reports it a second time.
      continue;
    }
    // Recorded even when the command table lacks the word, so that its definition is still looked
    // for in the root.
    definition_of[word] = name;
    if (!words.contains(word)) {
      faults.push_back("the schema's " + name + " describes the lines of `" + word +
                       "`, which the command table does not hold");
    }
  }

  std::set<std::string> listed;
  for (const json& alternative : schema["anyOf"]) {
    // An alternative without a $ref is entered under an empty name and so ends up among those that
    // no command accounts for.
    const std::string ref = alternative.value("$ref", "");
    listed.insert(ref.substr(ref.rfind('/') + 1));
  }
  for (const auto& [word, name] : definition_of) {
    if (!listed.contains(name)) {
      faults.push_back("the schema's root (anyOf) does not list " + name + ", the lines of `" +
                       word + "`");
    }
  }
  // Erased only after the loop above has finished: two words may share a definition, and erasing
  // it at the first would report it as unlisted for the second. What is left belongs to no
  // command.
  for (const auto& [word, name] : definition_of) listed.erase(name);
  for (const std::string& name : listed) {
    faults.push_back("the schema's root (anyOf) lists " + name + ", which " +
                     std::string(COMMAND_MAP) + " gives no command");
  }

  const std::map<std::string, bool> documented = readme_commands(readme);
  for (const std::string& word : table) {
    const auto row = documented.find(word);
    if (row == documented.end()) {
      faults.push_back("`" + word + "` is in the command table but not in " +
                       std::string(README_TABLE));
    } else if (!row->second && !definition_of.contains(word)) {
      faults.push_back("`" + word + "` writes a reply (" + std::string(README_TABLE) +
                       "), but the schema's " + std::string(COMMAND_MAP) + " does not name it");
    } else if (row->second && definition_of.contains(word)) {
      // The contains() check above keeps this operator[] from adding an empty entry for the word.
      faults.push_back(std::string(README_TABLE) + " says `" + word +
                       "` writes nothing, but the schema's " + definition_of[word] +
                       " describes its lines");
    }
  }
  for (const auto& [word, silent] : documented) {
    if (!words.contains(word)) {
      faults.push_back(std::string(README_TABLE) + " names `" + word +
                       "`, which the command table does not hold");
    }
  }
  return faults;
}

std::vector<std::string> table_words() {
  std::vector<std::string> words;
  for (const Command& command : command_table()) words.emplace_back(command.word);
  return words;
}

TEST(CommandRegistry, TableSchemaAndReadmeAgree) {
  const std::string schema_text = read_source("protocol/kivo-native.schema.json");
  const std::string readme = read_source("README.md");
  // This must stop the test, because json::parse throws on an empty text.
  ASSERT_FALSE(schema_text.empty() || readme.empty()) << "schema or README.md not found";
  const std::vector<std::string> faults =
      disagreements(table_words(), json::parse(schema_text), readme);
  // The lambda runs only when the expectation fails, and puts each fault on its own line.
  EXPECT_TRUE(faults.empty()) << [&] {
    std::string shown;
    for (const std::string& fault : faults) shown += fault + "\n";
    return shown;
  }();
}

// Each kind of omission, planted in a small registry, is found and named.
TEST(CommandRegistry, NamesEachOmission) {
  const std::vector<std::string> table = {"alpha", "beta", "quiet"};
  // `quiet` writes nothing and so is in neither the map nor the root. `Reason` is a definition
  // that neither names, which is no fault: disagreements() walks only those two lists.
  const json schema = json::parse(R"({
    "anyOf": [{"$ref": "#/$defs/AlphaReply"}, {"$ref": "#/$defs/BetaReply"}],
    "$defs": {
      "commands": {"$defs": {
        "alpha": {"$ref": "#/$defs/AlphaReply"}, "beta": {"$ref": "#/$defs/BetaReply"}
      }},
      "AlphaReply": {"type": "object"},
      "BetaReply": {"type": "object"},
      "Reason": {"type": "string"}
    }
  })");
  const std::string readme =
      "# x\n\n## Commands\n\n| Command | Reply | Failure |\n|---|---|---|\n"
      "| `alpha [--x=a\\|--x=b]` | `{}` | none |\n| `beta` | `{}` | none |\n"
      "| `quiet` | nothing | none |\n\nAfter the table, `gamma`.\n";
  // The unchanged registry must agree first, so that the faults in each case below come from its
  // planted change alone.
  ASSERT_EQ(disagreements(table, schema, readme), std::vector<std::string>{});

  // The row must be in the README, as erase throws on npos, and must be given with its newline: a
  // blank line left behind would end the table early.
  auto without_row = [&](const std::string& row) {
    std::string changed = readme;
    changed.erase(changed.find(row), row.size());
    return changed;
  };
  json unmapped = schema;
  unmapped["$defs"]["commands"]["$defs"].erase("beta");
  json unlisted = schema;
  unlisted["anyOf"].erase(1);
  json dangling = schema;
  dangling["$defs"]["commands"]["$defs"]["beta"] = {{"$ref", "#/$defs/Missing"}};
  // BetaReply also leaves the root, where it would otherwise be reported as listed without a
  // command, a fault this case is not about.
  dangling["anyOf"].erase(1);
  json quiet_mapped = schema;
  // The definition, its place in the map and its place in the root are all added, so the README's
  // "nothing" is the only thing left to contradict.
  quiet_mapped["$defs"]["QuietReply"] = json::object();
  quiet_mapped["$defs"]["commands"]["$defs"]["quiet"] = {{"$ref", "#/$defs/QuietReply"}};
  quiet_mapped["anyOf"].push_back({{"$ref", "#/$defs/QuietReply"}});

  const struct {
    std::string name;
    std::vector<std::string> table;
    json schema;
    std::string readme;
    std::vector<std::string> faults;
  } cases[] = {
      {"a reply without a definition",
       table,
       unmapped,
       readme,
       {"the schema's root (anyOf) lists BetaReply, which $defs/commands/$defs gives no command",
        "`beta` writes a reply (README.md's table of commands), but the schema's "
        "$defs/commands/$defs does not name it"}},
      {"a definition the root does not list",
       table,
       unlisted,
       readme,
       {"the schema's root (anyOf) does not list BetaReply, the lines of `beta`"}},
      {"a command mapped to no definition",
       table,
       dangling,
       readme,
       {"`beta` in the schema's $defs/commands/$defs is not a $ref to one of its definitions",
        "`beta` writes a reply (README.md's table of commands), but the schema's "
        "$defs/commands/$defs does not name it"}},
      {"a silent command with a definition",
       table,
       quiet_mapped,
       readme,
       {"README.md's table of commands says `quiet` writes nothing, but the schema's QuietReply "
        "describes its lines"}},
      {"a command missing from the table",
       {"alpha", "quiet"},
       schema,
       readme,
       {"the schema's BetaReply describes the lines of `beta`, which the command table does not "
        "hold",
        "README.md's table of commands names `beta`, which the command table does not hold"}},
      {"a command missing from the README",
       table,
       schema,
       without_row("| `beta` | `{}` | none |\n"),
       {"`beta` is in the command table but not in README.md's table of commands"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(disagreements(c.table, c.schema, c.readme), c.faults) << c.name;
  }
}

}  // namespace
}  // namespace kivo
