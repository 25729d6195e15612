// The platform functions that a scenario's `faults` may make fail: Create and Copy functions
// then give null, accessibility functions status -25200, functions answering a boolean false.
//
// The one list: the scenario reader accepts exactly these names, and the fault sweep of the
// process tests fails each of them in turn. Dependency-free, so that the tests, which only run
// the built binary, read it too.
#pragma once

#include <string_view>

namespace kivo_sim {

inline constexpr std::string_view FAILABLE_FUNCTIONS[] = {
    "AXUIElementCopyAttributeValue",
    "AXUIElementCreateApplication",
    "AXUIElementCreateSystemWide",
    "AXUIElementIsAttributeSettable",
    "AXUIElementSetAttributeValue",
    "AXUIElementSetMessagingTimeout",
    "AXValueGetValue",
    "CFDictionaryCreate",
    "CFMachPortCreateRunLoopSource",
    "CFNumberGetValue",
    "CFStringCreateWithCharacters",
    "CGEventCreateCopy",
    "CGEventCreateKeyboardEvent",
    "CGEventSourceCreate",
    "CGEventTapCreate",
    "CGRectMakeWithDictionaryRepresentation",
    "CGWindowListCopyWindowInfo",
};

}  // namespace kivo_sim
