// The scenario loader: any bytes give a model or the text of what is wrong, never a crash; a
// model written back loads again to the same document.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "fuzz/require.h"
#include "sim/desktop/scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto parsed = kivo_sim::parse_scenario(bytes);
  if (auto* what = std::get_if<std::string>(&parsed)) {
    kivo_fuzz::require(!what->empty());
    return 0;
  }
  auto& scenario = std::get<kivo_sim::Scenario>(parsed);
  for (auto& [key, element] : scenario.desktop.elements) element.written = true;
  for (auto& [key, app] : scenario.desktop.apps) app.attributes_written = true;
  const nlohmann::json written = kivo_sim::written_back(scenario, scenario.desktop);
  auto again = kivo_sim::parse_scenario(written.dump());
  kivo_fuzz::require(std::holds_alternative<kivo_sim::Scenario>(again));
  auto& reloaded = std::get<kivo_sim::Scenario>(again);
  for (auto& [key, element] : reloaded.desktop.elements) element.written = true;
  for (auto& [key, app] : reloaded.desktop.apps) app.attributes_written = true;
  kivo_fuzz::require(kivo_sim::written_back(reloaded, reloaded.desktop) == written);
  return 0;
}
