// The single typed door to the object runtime's messaging.
//
// objc_msgSend must be called through a function type that matches the method; casting it in
// one place keeps every such cast here. Selectors are registered by name at each call.
#pragma once

#include <cstdint>
#include <type_traits>

#include "platform/platform.h"

// Sends a message that takes no argument and returns R (an object, an integer or a C string).
// A message to nil answers nil or zero.
template <typename R>
R objc_send(id receiver, const char* selector) {
  SEL sel = sel_registerName(selector);
#if KIVO_MACOS_FRAMEWORKS
  using Method = R (*)(id, SEL);
  return reinterpret_cast<Method>(objc_msgSend)(receiver, sel);
#else
  id word = objc_msgSend(receiver, sel);
  if constexpr (std::is_pointer_v<R>) {
    return reinterpret_cast<R>(word);
  } else {
    return static_cast<R>(reinterpret_cast<std::intptr_t>(word));
  }
#endif
}

// The class object as a receiver.
inline id objc_class_receiver(const char* name) {
  return reinterpret_cast<id>(objc_getClass(name));
}
