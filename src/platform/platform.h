// The one door from command code to the platform.
//
// On Apple this is the system frameworks. Elsewhere, and on Apple when the build asks for it
// (KIVO_SIMULATED_DESKTOP, for the tests), it declares the simulated desktop, which implements
// the same functions under the same names and signatures, so that every command is built from
// the same source on both. The simulation's declarations (simulated_platform.h) are written from
// the public macOS documentation; they declare only what this program calls.
#pragma once

#if defined(__APPLE__) && !defined(KIVO_SIMULATED_DESKTOP)
#define KIVO_MACOS_FRAMEWORKS 1

#include <ApplicationServices/ApplicationServices.h>
#include <CoreFoundation/CoreFoundation.h>
#include <CoreGraphics/CoreGraphics.h>
#include <objc/message.h>
#include <objc/runtime.h>

// Exported by libobjc but declared only in its private headers.
extern "C" void* objc_autoreleasePoolPush(void);
extern "C" void objc_autoreleasePoolPop(void* pool);

#else  // the simulated desktop
#define KIVO_MACOS_FRAMEWORKS 0

#include <sys/types.h>

#include <cstdint>

extern "C" {
#include "platform/simulated_platform.h"
}

#endif
