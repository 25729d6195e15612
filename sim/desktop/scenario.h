// Scenario files: the JSON form of the simulated desktop, read strictly and written back.
// Part of the simulation's control API: only the simulation and the tests include it.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>

#include "sim/desktop/model.h"

namespace kivo_sim {

struct Scenario {
  Desktop desktop;
  nlohmann::json document;  // as read, for the write-back
};

// The parsed scenario, or the text of what is wrong with it.
std::variant<Scenario, std::string> parse_scenario(std::string_view bytes);

// The document to write back: as read, with the elements and application attributes that the
// run wrote replaced by their current state.
nlohmann::json written_back(const Scenario& scenario, const Desktop& now);

// Serialised text value: a JSON string when the units are valid Unicode, else {"utf16": [...]}.
nlohmann::json text_value_json(std::u16string_view units);

// Functions that a scenario's `faults` may name.
bool is_failable_function(std::string_view name);

}  // namespace kivo_sim
