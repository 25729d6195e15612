// Scenarios of the accessibility tests: one frontmost application whose focused element is a
// text field, and the texts the commands answer with.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "harness.h"
#include "scenario_tools.h"

namespace kivo_test {

inline const std::string NO_VALUE = "macOS accessibility returned no value";
inline const std::string READ_FAILED = "无法读取当前输入框属性，请使用可编辑的文本输入框。";
inline const std::string WRITE_REJECTED = "输入框拒绝了写回操作。";
inline const std::string NOT_TEXT = "输入框未提供文本内容。";
inline const std::string TOO_LONG = "输入框内容过长。";
inline const std::string BAD_ENCODING = "输入框文字编码无效。";
inline const std::string NO_FRONTMOST_APP = "无法确认前台应用。";
inline const std::string FOCUS_CHANGED = "输入焦点已变化，请重新触发。";
inline const std::string NO_FOCUSED_ELEMENT = "无法读取当前输入框，请确认光标在可编辑文字中。";

// The focused field of "notes" (pid 4242, com.example.notes) has the given `text` model and,
// when not null, explicit attributes.
inline nlohmann::json field_scenario(const nlohmann::json& text,
                                     const nlohmann::json& attributes = nullptr) {
  nlohmann::json field = nlohmann::json::object();
  if (!text.is_null()) field["text"] = text;
  if (!attributes.is_null()) field["attributes"] = attributes;
  return {
      {"frontmost", {"notes"}},
      {"apps",
       {{"notes", {{"pid", 4242}, {"bundleId", "com.example.notes"}, {"focusedElement", "field"}}},
        {"other", {{"pid", 5151}, {"bundleId", "com.example.other"}}}}},
      {"elements", {{"field", field}}}};
}

inline nlohmann::json hello_world_selected() {
  return field_scenario({{"value", "Hello, world"}, {"selection", {7, 5}}});
}

inline std::string failure(const std::string& reason) {
  return R"({"ok":false,"reason":)" + nlohmann::json(reason).dump() + "}\n";
}

inline std::string failure_with_bundle(const std::string& reason,
                                       const std::string& bundle = "com.example.notes") {
  return R"({"ok":false,"reason":)" + nlohmann::json(reason).dump() + R"(,"bundleId":)" +
         nlohmann::json(bundle).dump() + "}\n";
}

inline std::string captured(const std::string& kind, const std::string& text, int pid = 4242) {
  return R"({"ok":true,"kind":")" + kind + R"(","pid":)" + std::to_string(pid) + R"(,"text":)" +
         nlohmann::json(text).dump() + "}\n";
}

inline std::string replaced(const std::string& text_after) {
  return R"({"ok":true,"textAfter":)" + nlohmann::json(text_after).dump() + "}\n";
}

// The field's text model after the run, from the scenario file written back.
inline nlohmann::json field_after(const Outcome& outcome) {
  return outcome.scenario["elements"]["field"]["text"];
}

}  // namespace kivo_test
