// The single typed door to the object runtime's messaging.
//
// objc_msgSend must be called through a function type that matches the method; casting it in
// one place keeps every such cast here. Selectors are registered by name at each call.
//
// One file per platform: the frameworks' runtime here, the simulated one, which answers every
// message with one machine word, in objc_send_simulated.h.
#pragma once

#include "platform/platform.h"

#if KIVO_MACOS_FRAMEWORKS

// Sends a message that takes no argument and returns R (an object, an integer or a C string).
// A message to nil answers nil or zero.
template <typename R>
R objc_send(id receiver, const char* selector) {
  using Method = R (*)(id, SEL);
  return reinterpret_cast<Method>(objc_msgSend)(receiver, sel_registerName(selector));
}

#else
#include "platform/objc_send_simulated.h"
#endif

// The class object as a receiver.
inline id objc_class_receiver(const char* name) {
  return reinterpret_cast<id>(objc_getClass(name));
}
