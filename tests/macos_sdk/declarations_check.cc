// The simulated desktop's declarations against the macOS SDK's, at compile time: every type,
// constant, variable and function that simulated_platform.h declares must have the SDK's type
// (enum types with the same underlying type, the same constness, pointers to the same kind of
// object, the same structure layout) and the SDK's value, so that code that compiles against the
// simulation compiles on a Mac and means the same there.
//
// Compiled by the Apple build and by scripts/check_macos_sdk.py; that script also fails when a
// name of simulated_platform.h has no check below.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "platform/platform.h"

#if !KIVO_MACOS_FRAMEWORKS
#error "this check is compiled against the macOS SDK only"
#endif

// The SDK spells it as a macro; the simulation's identical definition below is accepted only
// because it is the same, token for token.
#ifndef kCGNullWindowID
#error "the SDK's kCGNullWindowID is no longer a macro"
#endif

namespace simulated {
#include "platform/simulated_platform.h"
}  // namespace simulated

// The SDK type that a simulated type stands for: the same type where both name the same one
// (integers, floating point, void, bool), otherwise the mapping below, carried through pointers,
// const and function types. A simulated type without a mapping stays itself and fails its check.
template <typename T>
struct Sdk {
  using type = T;
};
template <typename T>
using sdk_t = typename Sdk<T>::type;
template <typename T>
struct Sdk<T*> {
  using type = sdk_t<T>*;
};
template <typename T>
struct Sdk<const T> {
  using type = const sdk_t<T>;
};
template <typename R, typename... A>
struct Sdk<R(A...)> {
  using type = sdk_t<R>(sdk_t<A>...);
};

template <typename T>
using pointee_t = std::remove_cv_t<std::remove_pointer_t<T>>;

template <typename T>
constexpr auto value_of(T value) {
  if constexpr (std::is_enum_v<T>) {
    return static_cast<std::underlying_type_t<T>>(value);
  } else {
    return value;
  }
}

// ---- Mappings: the simulation's own types to the SDK's ----

// An opaque reference: the simulation's tag stands for the object the SDK's reference points to.
#define MAP_REFERENCE(name)                \
  template <>                              \
  struct Sdk<pointee_t<simulated::name>> { \
    using type = pointee_t<::name>;        \
  };                                       \
  static_assert(std::is_pointer_v<::name>, #name " is no pointer in the SDK");
// A structure or an enum type.
#define MAP_TYPE(name)          \
  template <>                   \
  struct Sdk<simulated::name> { \
    using type = ::name;        \
  };

MAP_REFERENCE(CFAllocatorRef)
MAP_REFERENCE(CFStringRef)
MAP_REFERENCE(CFBooleanRef)
MAP_REFERENCE(CFNumberRef)
MAP_REFERENCE(CFArrayRef)
MAP_REFERENCE(CFDictionaryRef)
MAP_REFERENCE(CFMachPortRef)
MAP_REFERENCE(CFRunLoopRef)
MAP_REFERENCE(CFRunLoopSourceRef)
MAP_REFERENCE(AXUIElementRef)
MAP_REFERENCE(AXValueRef)
MAP_REFERENCE(CGEventRef)
MAP_REFERENCE(CGEventSourceRef)
MAP_REFERENCE(CGEventTapProxy)
MAP_REFERENCE(CFNotificationCenterRef)
MAP_TYPE(CFRange)
MAP_TYPE(CFDictionaryKeyCallBacks)
MAP_TYPE(CFDictionaryValueCallBacks)
MAP_TYPE(CFNumberType)
MAP_TYPE(CFRunLoopRunResult)
MAP_TYPE(CGPoint)
MAP_TYPE(CGSize)
MAP_TYPE(CGRect)
MAP_TYPE(AXError)
MAP_TYPE(AXValueType)
MAP_TYPE(CGEventType)
MAP_TYPE(CGEventField)
MAP_TYPE(CGEventTapLocation)
MAP_TYPE(CGEventTapPlacement)
MAP_TYPE(CGEventTapOptions)
MAP_TYPE(CGEventSourceStateID)
MAP_TYPE(CGEventSuppressionState)
MAP_TYPE(CFNotificationSuspensionBehavior)

// ---- Checks ----

// A type: the same after mapping. For a typedef of a reference this checks what it points to and
// its constness; for a CF_OPTIONS or plain integer type, the integer type itself.
#define CHECK_TYPE(name) \
  static_assert(std::is_same_v<sdk_t<simulated::name>, ::name>, #name ": not the SDK's type");
// A CF_ENUM type: an enum type in both, over the same integer type.
#define CHECK_ENUM(name)                                                                       \
  CHECK_TYPE(name)                                                                             \
  static_assert(std::is_enum_v<simulated::name> && std::is_enum_v<::name>,                     \
                #name ": an enum type in the SDK");                                            \
  static_assert(                                                                               \
      std::is_same_v<std::underlying_type_t<simulated::name>, std::underlying_type_t<::name>>, \
      #name ": not the SDK's underlying type");
// A structure: the same size, alignment and member layout.
#define CHECK_STRUCT(name)                                                                      \
  CHECK_TYPE(name)                                                                              \
  static_assert(                                                                                \
      sizeof(simulated::name) == sizeof(::name) && alignof(simulated::name) == alignof(::name), \
      #name ": not the SDK's size");
#define CHECK_MEMBER(type, member)                                                        \
  static_assert(offsetof(simulated::type, member) == offsetof(::type, member),            \
                #type "." #member ": not at the SDK's offset");                           \
  static_assert(                                                                          \
      std::is_same_v<sdk_t<decltype(simulated::type::member)>, decltype(::type::member)>, \
      #type "." #member ": not the SDK's type");
// An enumerator of a named enum type, or a constant variable: the same type and value.
#define CHECK_CONSTANT(name)                                                       \
  static_assert(std::is_same_v<sdk_t<std::remove_cv_t<decltype(simulated::name)>>, \
                               std::remove_cv_t<decltype(::name)>>,                \
                #name ": not the SDK's type");                                     \
  static_assert(value_of(simulated::name) == value_of(::name), #name ": not the SDK's value");
// An enumerator of the unnamed enum of a CF_OPTIONS type: an enumerator over that type, with
// the same value.
#define CHECK_OPTION(type, name)                                                               \
  static_assert(std::is_enum_v<decltype(simulated::name)> && std::is_enum_v<decltype(::name)>, \
                #name ": an enumerator in the SDK");                                           \
  static_assert(std::is_same_v<std::underlying_type_t<decltype(simulated::name)>, ::type> &&   \
                    std::is_same_v<std::underlying_type_t<decltype(::name)>, ::type>,          \
                #name ": not over " #type);                                                    \
  static_assert(value_of(simulated::name) == value_of(::name), #name ": not the SDK's value");
// A variable: the same type, constness included.
#define CHECK_VARIABLE(name)                                                        \
  static_assert(std::is_same_v<sdk_t<decltype(simulated::name)>, decltype(::name)>, \
                #name ": not the SDK's type");
// A function: the same signature.
#define CHECK_FUNCTION(name)                                                        \
  static_assert(std::is_same_v<sdk_t<decltype(simulated::name)>, decltype(::name)>, \
                #name ": not the SDK's signature");
// A macro: defined by both (the preprocessor has compared the definitions); its type and value.
#define CHECK_MACRO(name, type) \
  static_assert(std::is_same_v<decltype(name), ::type>, #name ": not of type " #type);

// ---- Core Foundation base ----
CHECK_TYPE(CFIndex)
CHECK_TYPE(CFTypeID)
CHECK_TYPE(Boolean)
CHECK_TYPE(UniChar)
CHECK_TYPE(CFTimeInterval)
CHECK_TYPE(CFTypeRef)
CHECK_TYPE(CFAllocatorRef)
CHECK_TYPE(CFStringRef)
CHECK_TYPE(CFBooleanRef)
CHECK_TYPE(CFNumberRef)
CHECK_TYPE(CFArrayRef)
CHECK_TYPE(CFDictionaryRef)
CHECK_TYPE(CFMachPortRef)
CHECK_TYPE(CFRunLoopRef)
CHECK_TYPE(CFRunLoopSourceRef)
CHECK_TYPE(CFRunLoopMode)
CHECK_STRUCT(CFRange)
CHECK_MEMBER(CFRange, location)
CHECK_MEMBER(CFRange, length)
CHECK_FUNCTION(CFRangeMake)
CHECK_TYPE(CFDictionaryKeyCallBacks)
CHECK_TYPE(CFDictionaryValueCallBacks)
CHECK_VARIABLE(kCFTypeDictionaryKeyCallBacks)
CHECK_VARIABLE(kCFTypeDictionaryValueCallBacks)
CHECK_ENUM(CFNumberType)
CHECK_CONSTANT(kCFNumberSInt32Type)
CHECK_CONSTANT(kCFNumberSInt64Type)
CHECK_CONSTANT(kCFNumberFloat64Type)
CHECK_VARIABLE(kCFBooleanTrue)
CHECK_VARIABLE(kCFBooleanFalse)
CHECK_FUNCTION(CFRelease)
CHECK_FUNCTION(CFGetTypeID)
CHECK_FUNCTION(CFStringGetTypeID)
CHECK_FUNCTION(CFStringCreateWithCharacters)
CHECK_FUNCTION(CFStringGetLength)
CHECK_FUNCTION(CFStringGetCharacters)
CHECK_FUNCTION(CFBooleanGetTypeID)
CHECK_FUNCTION(CFNumberGetTypeID)
CHECK_FUNCTION(CFNumberGetValue)
CHECK_FUNCTION(CFArrayGetTypeID)
CHECK_FUNCTION(CFArrayGetCount)
CHECK_FUNCTION(CFArrayGetValueAtIndex)
CHECK_FUNCTION(CFDictionaryGetTypeID)
CHECK_FUNCTION(CFDictionaryCreate)
CHECK_FUNCTION(CFDictionaryGetValue)

// ---- Run loop ----
CHECK_ENUM(CFRunLoopRunResult)
CHECK_CONSTANT(kCFRunLoopRunFinished)
CHECK_CONSTANT(kCFRunLoopRunStopped)
CHECK_CONSTANT(kCFRunLoopRunTimedOut)
CHECK_CONSTANT(kCFRunLoopRunHandledSource)
CHECK_VARIABLE(kCFRunLoopDefaultMode)
CHECK_VARIABLE(kCFRunLoopCommonModes)
CHECK_FUNCTION(CFRunLoopGetCurrent)
CHECK_FUNCTION(CFRunLoopAddSource)
CHECK_FUNCTION(CFRunLoopRun)
CHECK_FUNCTION(CFRunLoopRunInMode)
CHECK_FUNCTION(CFRunLoopStop)
CHECK_FUNCTION(CFRunLoopRemoveSource)
CHECK_FUNCTION(CFMachPortCreateRunLoopSource)
CHECK_FUNCTION(CFMachPortInvalidate)

// ---- Notifications ----
CHECK_TYPE(CFNotificationName)
CHECK_TYPE(CFNotificationCenterRef)
CHECK_TYPE(CFNotificationCallback)
CHECK_ENUM(CFNotificationSuspensionBehavior)
CHECK_CONSTANT(CFNotificationSuspensionBehaviorDeliverImmediately)
CHECK_FUNCTION(CFNotificationCenterGetDistributedCenter)
CHECK_FUNCTION(CFNotificationCenterAddObserver)
CHECK_FUNCTION(CFNotificationCenterRemoveObserver)

// ---- Core Graphics geometry ----
CHECK_TYPE(CGFloat)
CHECK_STRUCT(CGPoint)
CHECK_MEMBER(CGPoint, x)
CHECK_MEMBER(CGPoint, y)
CHECK_STRUCT(CGSize)
CHECK_MEMBER(CGSize, width)
CHECK_MEMBER(CGSize, height)
CHECK_STRUCT(CGRect)
CHECK_MEMBER(CGRect, origin)
CHECK_MEMBER(CGRect, size)

// ---- Accessibility ----
CHECK_ENUM(AXError)
CHECK_CONSTANT(kAXErrorSuccess)
CHECK_CONSTANT(kAXErrorFailure)
CHECK_CONSTANT(kAXErrorIllegalArgument)
CHECK_CONSTANT(kAXErrorCannotComplete)
CHECK_CONSTANT(kAXErrorAttributeUnsupported)
CHECK_CONSTANT(kAXErrorNoValue)
CHECK_TYPE(AXUIElementRef)
CHECK_TYPE(AXValueRef)
CHECK_ENUM(AXValueType)
CHECK_CONSTANT(kAXValueTypeCGPoint)
CHECK_CONSTANT(kAXValueTypeCGSize)
CHECK_VARIABLE(kAXTrustedCheckOptionPrompt)
CHECK_FUNCTION(AXUIElementGetTypeID)
CHECK_FUNCTION(AXValueGetTypeID)
CHECK_FUNCTION(AXIsProcessTrusted)
CHECK_FUNCTION(AXIsProcessTrustedWithOptions)
CHECK_FUNCTION(AXUIElementCreateApplication)
CHECK_FUNCTION(AXUIElementCreateSystemWide)
CHECK_FUNCTION(AXUIElementSetMessagingTimeout)
CHECK_FUNCTION(AXUIElementCopyAttributeValue)
CHECK_FUNCTION(AXUIElementSetAttributeValue)
CHECK_FUNCTION(AXUIElementIsAttributeSettable)
CHECK_FUNCTION(AXValueGetValue)

// ---- Core Graphics windows ----
CHECK_TYPE(CGWindowID)
CHECK_TYPE(CGWindowListOption)
CHECK_OPTION(CGWindowListOption, kCGWindowListOptionOnScreenOnly)
CHECK_OPTION(CGWindowListOption, kCGWindowListExcludeDesktopElements)
CHECK_MACRO(kCGNullWindowID, CGWindowID)
static_assert(kCGNullWindowID == 0);
CHECK_FUNCTION(CGWindowListCopyWindowInfo)
CHECK_FUNCTION(CGRectMakeWithDictionaryRepresentation)

// ---- Core Graphics events ----
CHECK_TYPE(CGEventRef)
CHECK_TYPE(CGEventSourceRef)
CHECK_TYPE(CGEventTapProxy)
CHECK_TYPE(CGEventMask)
CHECK_TYPE(CGKeyCode)
CHECK_ENUM(CGEventType)
CHECK_CONSTANT(kCGEventNull)
CHECK_CONSTANT(kCGEventLeftMouseDown)
CHECK_CONSTANT(kCGEventRightMouseDown)
CHECK_CONSTANT(kCGEventKeyDown)
CHECK_CONSTANT(kCGEventKeyUp)
CHECK_CONSTANT(kCGEventFlagsChanged)
CHECK_CONSTANT(kCGEventOtherMouseDown)
CHECK_CONSTANT(kCGEventTapDisabledByTimeout)
CHECK_CONSTANT(kCGEventTapDisabledByUserInput)
CHECK_ENUM(CGEventField)
CHECK_CONSTANT(kCGKeyboardEventAutorepeat)
CHECK_CONSTANT(kCGKeyboardEventKeycode)
CHECK_CONSTANT(kCGEventSourceUnixProcessID)
CHECK_CONSTANT(kCGEventSourceUserData)
CHECK_ENUM(CGEventSourceStateID)
CHECK_CONSTANT(kCGEventSourceStatePrivate)
CHECK_CONSTANT(kCGEventSourceStateCombinedSessionState)
CHECK_CONSTANT(kCGEventSourceStateHIDSystemState)
CHECK_TYPE(CGEventFilterMask)
CHECK_OPTION(CGEventFilterMask, kCGEventFilterMaskPermitLocalMouseEvents)
CHECK_OPTION(CGEventFilterMask, kCGEventFilterMaskPermitLocalKeyboardEvents)
CHECK_OPTION(CGEventFilterMask, kCGEventFilterMaskPermitSystemDefinedEvents)
CHECK_MACRO(kCGEventFilterMaskPermitAllEvents, CGEventFilterMask)
static_assert(kCGEventFilterMaskPermitAllEvents == 7);
CHECK_ENUM(CGEventSuppressionState)
CHECK_CONSTANT(kCGEventSuppressionStateSuppressionInterval)
CHECK_CONSTANT(kCGEventSuppressionStateRemoteMouseDrag)
CHECK_ENUM(CGEventTapLocation)
CHECK_CONSTANT(kCGHIDEventTap)
CHECK_CONSTANT(kCGSessionEventTap)
CHECK_CONSTANT(kCGAnnotatedSessionEventTap)
CHECK_ENUM(CGEventTapPlacement)
CHECK_CONSTANT(kCGHeadInsertEventTap)
CHECK_CONSTANT(kCGTailAppendEventTap)
CHECK_ENUM(CGEventTapOptions)
CHECK_CONSTANT(kCGEventTapOptionDefault)
CHECK_CONSTANT(kCGEventTapOptionListenOnly)
CHECK_TYPE(CGEventFlags)
CHECK_OPTION(CGEventFlags, kCGEventFlagMaskAlphaShift)
CHECK_OPTION(CGEventFlags, kCGEventFlagMaskShift)
CHECK_OPTION(CGEventFlags, kCGEventFlagMaskControl)
CHECK_OPTION(CGEventFlags, kCGEventFlagMaskAlternate)
CHECK_OPTION(CGEventFlags, kCGEventFlagMaskCommand)
CHECK_TYPE(CGEventTapCallBack)
CHECK_FUNCTION(CGPreflightListenEventAccess)
CHECK_FUNCTION(CGRequestListenEventAccess)
CHECK_FUNCTION(CGEventTapCreate)
CHECK_FUNCTION(CGEventTapEnable)
CHECK_FUNCTION(CGEventGetIntegerValueField)
CHECK_FUNCTION(CGEventSetIntegerValueField)
CHECK_FUNCTION(CGEventGetFlags)
CHECK_FUNCTION(CGEventSetFlags)
CHECK_FUNCTION(CGEventCreateKeyboardEvent)
CHECK_FUNCTION(CGEventCreateCopy)
CHECK_FUNCTION(CGEventPost)
CHECK_FUNCTION(CGEventTapPostEvent)
CHECK_FUNCTION(CGEventSetSource)
CHECK_FUNCTION(CGEventSourceCreate)
CHECK_FUNCTION(CGEventSourceSetLocalEventsSuppressionInterval)
CHECK_FUNCTION(CGEventSourceSetLocalEventsFilterDuringSuppressionState)
CHECK_FUNCTION(CGEventSourceKeyState)

// ---- The object runtime ----
CHECK_TYPE(id)
CHECK_TYPE(Class)
CHECK_TYPE(SEL)
CHECK_FUNCTION(objc_getClass)
CHECK_FUNCTION(sel_registerName)
CHECK_FUNCTION(objc_autoreleasePoolPush)
CHECK_FUNCTION(objc_autoreleasePoolPop)
// Deliberately unlike the SDK, which declares it without parameters to be cast to each method's
// type: the simulation answers every message with one word, and objc_send is the one caller.
#define CHECK_DIFFERENT(name)                                    \
  static_assert(std::is_function_v<decltype(simulated::name)> && \
                std::is_function_v<decltype(::name)>);
CHECK_DIFFERENT(objc_msgSend)
