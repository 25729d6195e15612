// What the process tests share to build scenarios and to read what a run called, so that no test
// keeps a copy of another's.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "harness.h"

namespace kivo_test {

// `scenario` with `patch` merged in (JSON merge patch: arrays are replaced whole, null removes a
// member).
inline nlohmann::json with(nlohmann::json scenario, const nlohmann::json& patch) {
  scenario.merge_patch(patch);
  return scenario;
}

// An attribute's value that is a string.
inline nlohmann::json string_value(const std::string& value) { return {{"string", value}}; }

// The calls of the run's report that `keep` keeps, in the order they were made.
inline std::vector<std::string> calls_where(const Outcome& outcome,
                                            const std::function<bool(const std::string&)>& keep) {
  std::vector<std::string> calls;
  if (!outcome.report.is_object()) return calls;
  for (const nlohmann::json& call : outcome.report["calls"]) {
    std::string text = call.get<std::string>();
    if (keep(text)) calls.push_back(std::move(text));
  }
  return calls;
}

// The calls made on the scenario's application or element of this key ("notes", "field").
inline std::vector<std::string> calls_on(const Outcome& outcome, const std::string& key) {
  return calls_where(outcome, [&](const std::string& call) {
    return call.find(" " + key + " ") != std::string::npos;
  });
}

// The calls that start with one of the prefixes.
inline std::vector<std::string> calls_starting(const Outcome& outcome,
                                               const std::vector<std::string>& prefixes) {
  return calls_where(outcome, [&](const std::string& call) {
    for (const std::string& prefix : prefixes) {
      if (call.starts_with(prefix)) return true;
    }
    return false;
  });
}

}  // namespace kivo_test
