// The words the accessibility commands share: the attributes they ask for, the values they
// compare with, and the reasons they reply with. One place, so that a command names an attribute
// as the others do and gives a reason a parent already knows.
#pragma once

#include <string_view>

#include "platform/cf_ref.h"

namespace kivo {

// Attributes, as the frameworks name them (kAX...Attribute).
inline constexpr std::string_view ROLE_ATTRIBUTE = "AXRole";
inline constexpr std::string_view SUBROLE_ATTRIBUTE = "AXSubrole";
inline constexpr std::string_view VALUE_ATTRIBUTE = "AXValue";
inline constexpr std::string_view SELECTED_TEXT_ATTRIBUTE = "AXSelectedText";
inline constexpr std::string_view FOCUSED_UI_ELEMENT_ATTRIBUTE = "AXFocusedUIElement";
inline constexpr std::string_view FOCUSED_WINDOW_ATTRIBUTE = "AXFocusedWindow";
inline constexpr std::string_view MAIN_WINDOW_ATTRIBUTE = "AXMainWindow";
inline constexpr std::string_view POSITION_ATTRIBUTE = "AXPosition";
inline constexpr std::string_view SIZE_ATTRIBUTE = "AXSize";
// Switches an application is asked to turn on before its focus is read; not in the frameworks'
// headers, but honoured by the toolkits that build their accessibility on demand.
inline constexpr std::string_view MANUAL_ACCESSIBILITY_ATTRIBUTE = "AXManualAccessibility";
inline constexpr std::string_view ENHANCED_USER_INTERFACE_ATTRIBUTE = "AXEnhancedUserInterface";

// The role and subrole of a password field (kAXSecureTextFieldSubrole).
inline constexpr std::string_view SECURE_TEXT_FIELD = "AXSecureTextField";

// The kind a capture of the selection reports, and the kind that makes a replacement write the
// selection.
inline constexpr std::string_view SELECTION_KIND = "selection";

// Reasons every command on the focused field may give. Those in Chinese are meant for the user
// and speak of a text field (输入框): a command on anything else replies with reasons of its own
// in their place.
inline constexpr std::string_view NOT_TRUSTED_REASON = "accessibility not granted";
inline constexpr std::string_view PASSWORD_FIELD_REASON = "field is a password field";
inline constexpr std::string_view NO_FRONTMOST_APP_TEXT = "无法确认前台应用。";
inline constexpr std::string_view FOCUS_CHANGED_TEXT = "输入焦点已变化，请重新触发。";
inline constexpr std::string_view NO_FOCUSED_ELEMENT_TEXT =
    "无法读取当前输入框，请确认光标在可编辑文字中。";
// Any failed read of an attribute (copy_attribute), and any refused write (set_attribute).
inline constexpr std::string_view READ_FAILED_TEXT =
    "无法读取当前输入框属性，请使用可编辑的文本输入框。";
// A Create or Copy function of the frameworks that gave nothing (CfFailure, platform/cf_ref.h),
// and a read that succeeded without a value.
inline constexpr std::string_view NO_VALUE_TEXT = "macOS accessibility returned no value";
inline constexpr std::string_view reason_for(CfFailure) { return NO_VALUE_TEXT; }
inline constexpr std::string_view WRITE_REJECTED_TEXT = "输入框拒绝了写回操作。";
// A value read as text that gives none (TextFailure, platform/cf_text.h): not a string, longer
// than MAX_TEXT_UTF16_UNITS, or not well-formed UTF-16.
inline constexpr std::string_view NOT_TEXT_TEXT = "输入框未提供文本内容。";
inline constexpr std::string_view TOO_LONG_TEXT = "输入框内容过长。";
inline constexpr std::string_view BAD_ENCODING_TEXT = "输入框文字编码无效。";

}  // namespace kivo
