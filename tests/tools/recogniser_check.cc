// Runs the exhaustive check of the recogniser (tests/support/recogniser_checker.h) deeper than the
// unit tests do, one table after another, and prints a row for each depth completed.
//
// Usage: kivo_recogniser_check [--depth=N] [--table=NAME]... [--max-seconds=S] [--backlog=B]
//   --depth        the deepest depth to search (default 9); every depth up to it is searched
//   --table        a table of the fixed set (default: all); may be given more than once
//   --max-seconds  give up a depth of a table that takes longer (default: no limit)
//   --backlog      how many of the user's events may wait for the tap at once (default 2)
// Exit status 1 when an invariant breaks (the shortest sequence is printed), 2 on bad usage.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/recogniser_checker.h"

namespace {

using kivo::model::CHECK_TABLES;
using kivo::model::CheckOptions;
using kivo::model::CheckReport;
using kivo::model::CheckTable;
using kivo::model::DepthReport;

int usage() {
  std::fputs(
      "usage: kivo_recogniser_check [--depth=N] [--table=NAME]... [--max-seconds=S] "
      "[--backlog=B]\ntables:",
      stderr);
  for (const CheckTable& table : CHECK_TABLES) {
    std::fprintf(stderr, " %.*s", static_cast<int>(table.name.size()), table.name.data());
  }
  std::fputs("\n", stderr);
  return 2;
}

bool take(std::string_view arg, std::string_view option, std::string_view& value) {
  if (arg.substr(0, option.size()) != option) return false;
  value = arg.substr(option.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  CheckOptions options;
  options.depth = 9;
  options.every_depth = true;
  std::vector<const CheckTable*> tables;
  for (int i = 1; i < argc; ++i) {
    std::string_view value;
    if (take(argv[i], "--depth=", value)) {
      options.depth = std::atoi(std::string(value).c_str());
    } else if (take(argv[i], "--backlog=", value)) {
      options.backlog = std::atoi(std::string(value).c_str());
    } else if (take(argv[i], "--max-seconds=", value)) {
      options.max_seconds = std::atof(std::string(value).c_str());
    } else if (take(argv[i], "--table=", value)) {
      const CheckTable* found = nullptr;
      for (const CheckTable& table : CHECK_TABLES) {
        if (table.name == value) found = &table;
      }
      if (found == nullptr) return usage();
      tables.push_back(found);
    } else {
      return usage();
    }
  }
  if (options.depth < 1 || options.backlog < 1) return usage();
  if (tables.empty()) {
    for (const CheckTable& table : CHECK_TABLES) tables.push_back(&table);
  }

  std::printf("%-16s %5s %14s %16s %12s %10s\n", "table", "depth", "states", "steps", "runs",
              "seconds");
  int status = 0;
  for (const CheckTable* table : tables) {
    options.on_depth = [table](const DepthReport& row) {
      std::printf("%-16.*s %5d %14" PRIu64 " %16" PRIu64 " %12.3g %10.1f\n",
                  static_cast<int>(table->name.size()), table->name.data(), row.depth, row.states,
                  row.steps, row.runs, row.seconds);
      std::fflush(stdout);
    };
    const CheckReport report = kivo::model::check_table(*table, options);
    if (report.timed_out) {
      std::printf("%-16.*s gave up depth %zu after %.0f s\n", static_cast<int>(table->name.size()),
                  table->name.data(), report.depths.size() + 1, options.max_seconds);
    }
    if (!report.problem.empty()) {
      std::printf("%.*s: %s\n%s\n", static_cast<int>(table->name.size()), table->name.data(),
                  report.problem.c_str(), report.counterexample.c_str());
      status = 1;
    }
    std::fflush(stdout);
  }
  return status;
}
