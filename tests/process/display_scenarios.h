// Scenarios of the foreground-display tests: "notes" (pid 4242, com.example.notes) in front,
// with its window elements and the window server's list given per case, and the replies.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "harness.h"
#include "scenario_tools.h"

namespace kivo_test {

inline const std::string NOT_LISTED = "foreground window is not listed by the window server";
inline const std::string FRONTMOST_CHANGED =
    "the frontmost application changed while reading its window";

// The base desktop with `patch` merged in (JSON merge patch: arrays are replaced whole, null
// removes a member).
inline nlohmann::json display_scenario(const nlohmann::json& patch = nlohmann::json::object()) {
  return with({{"frontmost", {"notes"}},
               {"apps",
                {{"notes", {{"pid", 4242}, {"bundleId", "com.example.notes"}}},
                 {"other", {{"pid", 5151}, {"bundleId", "com.example.other"}}}}}},
              patch);
}

// A window element answering AXPosition and AXSize.
inline nlohmann::json window_element(const nlohmann::json& x, const nlohmann::json& y,
                                     const nlohmann::json& width, const nlohmann::json& height) {
  return {{"attributes",
           {{"AXPosition", {{"point", {x, y}}}}, {"AXSize", {{"size", {width, height}}}}}}};
}

inline nlohmann::json rect(const nlohmann::json& x, const nlohmann::json& y,
                           const nlohmann::json& width, const nlohmann::json& height) {
  return {{"x", x}, {"y", y}, {"width", width}, {"height", height}};
}

// A window-list entry of notes on layer 0, opaque, with these bounds.
inline nlohmann::json listed(const nlohmann::json& bounds) {
  return {{"ownerPid", 4242}, {"layer", 0}, {"alpha", 1}, {"bounds", bounds}};
}

// The reply for notes, with the four numbers as they must be written.
inline std::string display_reply(const std::string& x, const std::string& y,
                                 const std::string& width, const std::string& height,
                                 const std::string& app = "\"com.example.notes\"") {
  return R"({"app":)" + app + R"(,"coordinateSpace":"dip","bounds":{"x":)" + x + R"(,"y":)" + y +
         R"(,"width":)" + width + R"(,"height":)" + height + "}}\n";
}

}  // namespace kivo_test
