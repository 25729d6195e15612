// objc_send over the simulated runtime (included by objc_send.h, never on its own): every
// message answers one machine word, which is turned into the type the method returns.
#pragma once

#include <cstdint>
#include <type_traits>

#include "platform/platform.h"

#if KIVO_MACOS_FRAMEWORKS
#error "the frameworks' objc_send is in objc_send.h"
#endif

// Sends a message that takes no argument and returns R (an object, an integer or a C string).
// A message to nil answers nil or zero.
template <typename R>
R objc_send(id receiver, const char* selector) {
  id word = objc_msgSend(receiver, sel_registerName(selector));
  if constexpr (std::is_pointer_v<R>) {
    return reinterpret_cast<R>(word);
  } else {
    return static_cast<R>(reinterpret_cast<std::intptr_t>(word));
  }
}
