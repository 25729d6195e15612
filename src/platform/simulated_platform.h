// The macOS interfaces the program calls, declared as the simulated desktop provides them: the
// same names, types and signatures as the SDK, written from the public documentation, so that a
// call that would not compile on a Mac does not compile here either. Types the SDK declares with
// CF_ENUM are enum types with the same underlying type; CF_OPTIONS types are plain integers
// with unnamed enumerators, as the SDK has them in C++.
//
// Included only by platform.h, inside its extern "C" block and after <cstdint> and
// <sys/types.h>. It includes nothing itself, so that the check against the SDK
// (tests/macos_sdk/declarations_check.cc) can read it inside a namespace of its own beside the
// SDK's declarations. Tags of opaque types are the simulation's own, never the SDK's.
#pragma once

// The SDK's own spelling is kept (typedef, long), so that the check compares like with like.
// NOLINTBEGIN(modernize-use-using, google-runtime-int)

// ---- Core Foundation base ----
typedef long CFIndex;
typedef unsigned long CFTypeID;
typedef unsigned char Boolean;
typedef uint16_t UniChar;
typedef double CFTimeInterval;
typedef const void* CFTypeRef;
typedef const struct CFAllocatorOpaque* CFAllocatorRef;
typedef const struct CFStringOpaque* CFStringRef;
typedef const struct CFBooleanOpaque* CFBooleanRef;
typedef const struct CFNumberOpaque* CFNumberRef;
typedef const struct CFArrayOpaque* CFArrayRef;
typedef const struct CFDictionaryOpaque* CFDictionaryRef;
typedef struct CFMachPortOpaque* CFMachPortRef;
typedef struct CFRunLoopOpaque* CFRunLoopRef;
typedef struct CFRunLoopSourceOpaque* CFRunLoopSourceRef;
typedef CFStringRef CFRunLoopMode;

typedef struct {
  CFIndex location;
  CFIndex length;
} CFRange;

inline CFRange CFRangeMake(CFIndex location, CFIndex length) { return CFRange{location, length}; }

typedef struct CFDictionaryKeyCallBacksOpaque CFDictionaryKeyCallBacks;
typedef struct CFDictionaryValueCallBacksOpaque CFDictionaryValueCallBacks;
extern const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks;
extern const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks;

enum CFNumberType : CFIndex {
  kCFNumberSInt32Type = 3,
  kCFNumberSInt64Type = 4,
  kCFNumberFloat64Type = 6,
};

extern const CFBooleanRef kCFBooleanTrue;
extern const CFBooleanRef kCFBooleanFalse;

void CFRelease(CFTypeRef cf);
CFTypeID CFGetTypeID(CFTypeRef cf);

CFTypeID CFStringGetTypeID(void);
CFStringRef CFStringCreateWithCharacters(CFAllocatorRef alloc, const UniChar* chars,
                                         CFIndex numChars);
CFIndex CFStringGetLength(CFStringRef string);
void CFStringGetCharacters(CFStringRef string, CFRange range, UniChar* buffer);

CFTypeID CFBooleanGetTypeID(void);
CFTypeID CFNumberGetTypeID(void);
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* value_ptr);

CFTypeID CFArrayGetTypeID(void);
CFIndex CFArrayGetCount(CFArrayRef array);
const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index);

CFTypeID CFDictionaryGetTypeID(void);
CFDictionaryRef CFDictionaryCreate(CFAllocatorRef allocator, const void** keys, const void** values,
                                   CFIndex num_values,
                                   const CFDictionaryKeyCallBacks* key_callbacks,
                                   const CFDictionaryValueCallBacks* value_callbacks);
const void* CFDictionaryGetValue(CFDictionaryRef dict, const void* key);

// ---- Run loop ----
enum CFRunLoopRunResult : int32_t {
  kCFRunLoopRunFinished = 1,
  kCFRunLoopRunStopped = 2,
  kCFRunLoopRunTimedOut = 3,
  kCFRunLoopRunHandledSource = 4,
};

extern const CFRunLoopMode kCFRunLoopDefaultMode;
extern const CFRunLoopMode kCFRunLoopCommonModes;

CFRunLoopRef CFRunLoopGetCurrent(void);
void CFRunLoopAddSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFRunLoopMode mode);
void CFRunLoopRun(void);
CFRunLoopRunResult CFRunLoopRunInMode(CFRunLoopMode mode, CFTimeInterval seconds,
                                      Boolean return_after_source_handled);
void CFRunLoopStop(CFRunLoopRef loop);
void CFRunLoopRemoveSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFRunLoopMode mode);
CFRunLoopSourceRef CFMachPortCreateRunLoopSource(CFAllocatorRef allocator, CFMachPortRef port,
                                                 CFIndex order);
void CFMachPortInvalidate(CFMachPortRef port);

// ---- Notifications ----
typedef CFStringRef CFNotificationName;
typedef struct CFNotificationCenterOpaque* CFNotificationCenterRef;
typedef void (*CFNotificationCallback)(CFNotificationCenterRef center, void* observer,
                                       CFNotificationName name, const void* object,
                                       CFDictionaryRef user_info);
enum CFNotificationSuspensionBehavior : CFIndex {
  CFNotificationSuspensionBehaviorDeliverImmediately = 4,
};

CFNotificationCenterRef CFNotificationCenterGetDistributedCenter(void);
void CFNotificationCenterAddObserver(CFNotificationCenterRef center, const void* observer,
                                     CFNotificationCallback call_back, CFStringRef name,
                                     const void* object,
                                     CFNotificationSuspensionBehavior suspension_behavior);
void CFNotificationCenterRemoveObserver(CFNotificationCenterRef center, const void* observer,
                                        CFNotificationName name, const void* object);

// ---- Core Graphics geometry ----
typedef double CGFloat;
struct CGPoint {
  CGFloat x;
  CGFloat y;
};
struct CGSize {
  CGFloat width;
  CGFloat height;
};
struct CGRect {
  CGPoint origin;
  CGSize size;
};
typedef struct CGPoint CGPoint;
typedef struct CGSize CGSize;
typedef struct CGRect CGRect;

// ---- Accessibility ----
enum AXError : int32_t {
  kAXErrorSuccess = 0,
  kAXErrorFailure = -25200,
  kAXErrorIllegalArgument = -25201,
  kAXErrorCannotComplete = -25204,
  kAXErrorAttributeUnsupported = -25205,
  kAXErrorNoValue = -25212,
};
typedef const struct AXUIElementOpaque* AXUIElementRef;
typedef const struct AXValueOpaque* AXValueRef;
enum AXValueType : uint32_t {
  kAXValueTypeCGPoint = 1,
  kAXValueTypeCGSize = 2,
};

// Not const in the SDK either.
extern CFStringRef kAXTrustedCheckOptionPrompt;

CFTypeID AXUIElementGetTypeID(void);
CFTypeID AXValueGetTypeID(void);
Boolean AXIsProcessTrusted(void);
Boolean AXIsProcessTrustedWithOptions(CFDictionaryRef options);
AXUIElementRef AXUIElementCreateApplication(pid_t pid);
AXUIElementRef AXUIElementCreateSystemWide(void);
AXError AXUIElementSetMessagingTimeout(AXUIElementRef element, float timeout_in_seconds);
AXError AXUIElementCopyAttributeValue(AXUIElementRef element, CFStringRef attribute,
                                      CFTypeRef* value);
AXError AXUIElementSetAttributeValue(AXUIElementRef element, CFStringRef attribute,
                                     CFTypeRef value);
AXError AXUIElementIsAttributeSettable(AXUIElementRef element, CFStringRef attribute,
                                       Boolean* settable);
Boolean AXValueGetValue(AXValueRef value, AXValueType type, void* value_ptr);

// ---- Core Graphics windows ----
typedef uint32_t CGWindowID;
typedef uint32_t CGWindowListOption;
enum : CGWindowListOption {
  kCGWindowListOptionOnScreenOnly = 1,
  kCGWindowListExcludeDesktopElements = 16,
};
// A macro in the SDK, spelt alike so that the check sees one definition.
#define kCGNullWindowID ((CGWindowID)0)

CFArrayRef CGWindowListCopyWindowInfo(CGWindowListOption option, CGWindowID relative_to_window);
bool CGRectMakeWithDictionaryRepresentation(CFDictionaryRef dict, CGRect* rect);

// ---- Core Graphics events ----
typedef struct CGEventOpaque* CGEventRef;
typedef struct CGEventSourceOpaque* CGEventSourceRef;
typedef struct CGEventTapProxyOpaque* CGEventTapProxy;
typedef uint64_t CGEventMask;
typedef uint16_t CGKeyCode;

enum CGEventType : uint32_t {
  kCGEventNull = 0,
  kCGEventLeftMouseDown = 1,
  kCGEventRightMouseDown = 3,
  kCGEventKeyDown = 10,
  kCGEventKeyUp = 11,
  kCGEventFlagsChanged = 12,
  kCGEventOtherMouseDown = 25,
  kCGEventTapDisabledByTimeout = 0xFFFFFFFE,
  kCGEventTapDisabledByUserInput = 0xFFFFFFFF,
};
enum CGEventField : uint32_t {
  kCGKeyboardEventAutorepeat = 8,
  kCGKeyboardEventKeycode = 9,
  kCGEventSourceUnixProcessID = 41,
  kCGEventSourceUserData = 42,
};
enum CGEventSourceStateID : int32_t {
  kCGEventSourceStatePrivate = -1,
  kCGEventSourceStateCombinedSessionState = 0,
  kCGEventSourceStateHIDSystemState = 1,
};
typedef uint32_t CGEventFilterMask;
enum : CGEventFilterMask {
  kCGEventFilterMaskPermitLocalMouseEvents = 0x00000001,
  kCGEventFilterMaskPermitLocalKeyboardEvents = 0x00000002,
  kCGEventFilterMaskPermitSystemDefinedEvents = 0x00000004,
};
// A macro in the SDK, spelt alike so that the check sees one definition.
#define kCGEventFilterMaskPermitAllEvents                                                   \
  (kCGEventFilterMaskPermitLocalMouseEvents | kCGEventFilterMaskPermitLocalKeyboardEvents | \
   kCGEventFilterMaskPermitSystemDefinedEvents)
enum CGEventSuppressionState : uint32_t {
  kCGEventSuppressionStateSuppressionInterval = 0,
  kCGEventSuppressionStateRemoteMouseDrag = 1,
};
enum CGEventTapLocation : uint32_t {
  kCGHIDEventTap = 0,
  kCGSessionEventTap = 1,
  kCGAnnotatedSessionEventTap = 2,
};
enum CGEventTapPlacement : uint32_t {
  kCGHeadInsertEventTap = 0,
  kCGTailAppendEventTap = 1,
};
enum CGEventTapOptions : uint32_t {
  kCGEventTapOptionDefault = 0,
  kCGEventTapOptionListenOnly = 1,
};
typedef uint64_t CGEventFlags;
enum : CGEventFlags {
  kCGEventFlagMaskAlphaShift = 0x00010000,
  kCGEventFlagMaskShift = 0x00020000,
  kCGEventFlagMaskControl = 0x00040000,
  kCGEventFlagMaskAlternate = 0x00080000,
  kCGEventFlagMaskCommand = 0x00100000,
};

typedef CGEventRef (*CGEventTapCallBack)(CGEventTapProxy proxy, CGEventType type, CGEventRef event,
                                         void* user_info);

bool CGPreflightListenEventAccess(void);
bool CGRequestListenEventAccess(void);
CFMachPortRef CGEventTapCreate(CGEventTapLocation tap, CGEventTapPlacement place,
                               CGEventTapOptions options, CGEventMask events_of_interest,
                               CGEventTapCallBack callback, void* user_info);
void CGEventTapEnable(CFMachPortRef tap, bool enable);
int64_t CGEventGetIntegerValueField(CGEventRef event, CGEventField field);
void CGEventSetIntegerValueField(CGEventRef event, CGEventField field, int64_t value);
CGEventFlags CGEventGetFlags(CGEventRef event);
void CGEventSetFlags(CGEventRef event, CGEventFlags flags);
CGEventRef CGEventCreateKeyboardEvent(CGEventSourceRef source, CGKeyCode virtual_key,
                                      bool key_down);
CGEventRef CGEventCreateCopy(CGEventRef event);
void CGEventPost(CGEventTapLocation tap, CGEventRef event);
void CGEventTapPostEvent(CGEventTapProxy proxy, CGEventRef event);
void CGEventSetSource(CGEventRef event, CGEventSourceRef source);
CGEventSourceRef CGEventSourceCreate(CGEventSourceStateID state_id);
void CGEventSourceSetLocalEventsSuppressionInterval(CGEventSourceRef source,
                                                    CFTimeInterval seconds);
void CGEventSourceSetLocalEventsFilterDuringSuppressionState(CGEventSourceRef source,
                                                             CGEventFilterMask filter,
                                                             CGEventSuppressionState state);
bool CGEventSourceKeyState(CGEventSourceStateID state_id, CGKeyCode key);

// ---- The object runtime ----
typedef struct objc_object* id;
typedef struct objc_class* Class;
typedef struct objc_selector* SEL;

Class objc_getClass(const char* name);
SEL sel_registerName(const char* name);
// The simulated runtime answers every message with one machine word; objc_send (objc_send.h)
// gives it its type. Nothing else calls this. The SDK declares it without parameters, to be cast
// to the method's type.
id objc_msgSend(id self, SEL op);
// Exported by libobjc; the SDK declares them only in its private headers.
void* objc_autoreleasePoolPush(void);
void objc_autoreleasePoolPop(void* pool);
// NOLINTEND(modernize-use-using, google-runtime-int)
