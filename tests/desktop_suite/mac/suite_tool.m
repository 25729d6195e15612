// The suite's tool: what the suite asks of a Mac besides the helper. Each command prints one
// JSON line on standard output and ends with status 0, or prints a reason on standard error and
// ends with status 1.
//
//   suite-tool permissions [PID]        this process's permissions; the responsible process of
//                                       PID (default: this process) and its path
//   suite-tool front                    the frontmost application: pid and bundle identifier
//   suite-tool read PID [WAIT_MS]       the focused field of PID through Accessibility: value,
//                                       selected range and text, whether each can be written;
//                                       asks again until it answers, at most WAIT_MS
//   suite-tool select PID LOCATION LENGTH   sets the field's selected range
//   suite-tool window PID               the front window of PID as Accessibility reports it
//                                       and as the window list does (kCGWindowBounds)
//   suite-tool post SCRIPT START_NS OUT posts SCRIPT's key lines (@MS keydown|keyup CODE
//                                       [flags=0x..] [repeat]) at START_NS (CLOCK_UPTIME_RAW)
//                                       plus MS, from one HID-system source, and writes one
//                                       JSON line per post to OUT
#import <AppKit/AppKit.h>
#import <ApplicationServices/ApplicationServices.h>
#import <CoreGraphics/CoreGraphics.h>

#include <dlfcn.h>
#include <libproc.h>
#include <time.h>
#include <unistd.h>

typedef pid_t (*ResponsibleFunction)(pid_t);

static int print_json(id object) {
  NSData* data = [NSJSONSerialization dataWithJSONObject:object options:0 error:nil];
  fwrite(data.bytes, 1, data.length, stdout);
  fputc('\n', stdout);
  return 0;
}

static int fail(NSString* reason) {
  fprintf(stderr, "%s\n", reason.UTF8String);
  return 1;
}

static NSString* path_of(pid_t pid) {
  char path[PROC_PIDPATHINFO_MAXSIZE];
  int length = proc_pidpath(pid, path, sizeof path);
  return length > 0 ? [[NSString alloc] initWithBytes:path length:(NSUInteger)length encoding:NSUTF8StringEncoding]
                    : (id)[NSNull null];
}

// The process macOS holds responsible for `pid`: a private function of libSystem, looked up by
// name; absent, the answer is unknown (-1).
static pid_t responsible_for(pid_t pid) {
  ResponsibleFunction function =
      (ResponsibleFunction)dlsym(RTLD_DEFAULT, "responsibility_get_pid_responsible_for_pid");
  return function ? function(pid) : -1;
}

static int permissions(pid_t pid) {
  pid_t responsible = responsible_for(pid);
  return print_json(@{
    @"accessibility" : @(AXIsProcessTrusted()),
    @"listenEvent" : @(CGPreflightListenEventAccess()),
    @"postEvent" : @(CGPreflightPostEventAccess()),
    @"pid" : @(pid),
    @"path" : path_of(pid),
    @"responsiblePid" : @(responsible),
    @"responsiblePath" : responsible > 0 ? path_of(responsible) : (id)[NSNull null],
  });
}

static int front(void) {
  NSRunningApplication* application = NSWorkspace.sharedWorkspace.frontmostApplication;
  return print_json(@{
    @"pid" : application ? @(application.processIdentifier) : (id)[NSNull null],
    @"bundleId" : application.bundleIdentifier ?: (id)[NSNull null],
  });
}

// An attribute's value, owned by the caller, or NULL; the status goes to *error.
static CFTypeRef copy_value(AXUIElementRef element, CFStringRef attribute, AXError* error) {
  CFTypeRef value = NULL;
  *error = AXUIElementCopyAttributeValue(element, attribute, &value);
  return *error == kAXErrorSuccess ? value : NULL;
}

static BOOL settable(AXUIElementRef element, CFStringRef attribute) {
  Boolean answer = false;
  return AXUIElementIsAttributeSettable(element, attribute, &answer) == kAXErrorSuccess && answer;
}

// The application's focused element. Chrome builds its tree only for a client that asks for it
// by these two switches; other applications ignore them.
static AXUIElementRef copy_focused(pid_t pid, AXError* error) {
  AXUIElementRef application = AXUIElementCreateApplication(pid);
  AXUIElementSetAttributeValue(application, CFSTR("AXManualAccessibility"), kCFBooleanTrue);
  AXUIElementSetAttributeValue(application, CFSTR("AXEnhancedUserInterface"), kCFBooleanTrue);
  CFTypeRef focused = copy_value(application, kAXFocusedUIElementAttribute, error);
  CFRelease(application);
  if (focused != NULL && CFGetTypeID(focused) != AXUIElementGetTypeID()) {
    CFRelease(focused);
    *error = kAXErrorNoValue;
    return NULL;
  }
  return (AXUIElementRef)focused;
}

static NSDictionary* field_of(pid_t pid, AXError* error) {
  AXUIElementRef field = copy_focused(pid, error);
  if (field == NULL) return nil;
  NSMutableDictionary* answer = [NSMutableDictionary dictionary];
  AXError status;
  CFTypeRef value = copy_value(field, kAXValueAttribute, &status);
  if (value != NULL && CFGetTypeID(value) == CFStringGetTypeID()) {
    answer[@"value"] = (__bridge NSString*)value;
  }
  if (value != NULL) CFRelease(value);
  CFTypeRef range = copy_value(field, kAXSelectedTextRangeAttribute, &status);
  CFRange selected;
  if (range != NULL && CFGetTypeID(range) == AXValueGetTypeID() &&
      AXValueGetValue((AXValueRef)range, kAXValueTypeCFRange, &selected)) {
    answer[@"selection"] = @[ @(selected.location), @(selected.length) ];
  }
  if (range != NULL) CFRelease(range);
  CFTypeRef text = copy_value(field, kAXSelectedTextAttribute, &status);
  if (text != NULL && CFGetTypeID(text) == CFStringGetTypeID()) {
    answer[@"selectedText"] = (__bridge NSString*)text;
  }
  if (text != NULL) CFRelease(text);
  CFTypeRef role = copy_value(field, kAXRoleAttribute, &status);
  if (role != NULL && CFGetTypeID(role) == CFStringGetTypeID()) {
    answer[@"role"] = (__bridge NSString*)role;
  }
  if (role != NULL) CFRelease(role);
  answer[@"valueSettable"] = @(settable(field, kAXValueAttribute));
  answer[@"selectedTextSettable"] = @(settable(field, kAXSelectedTextAttribute));
  CFRelease(field);
  if (answer[@"value"] == nil) *error = kAXErrorNoValue;
  return answer[@"value"] != nil ? answer : nil;
}

static int read_field(pid_t pid, long wait_ms) {
  uint64_t deadline = clock_gettime_nsec_np(CLOCK_UPTIME_RAW) + (uint64_t)wait_ms * 1000000;
  AXError error = kAXErrorSuccess;
  while (true) {
    NSDictionary* answer = field_of(pid, &error);
    if (answer != nil) return print_json(answer);
    if (clock_gettime_nsec_np(CLOCK_UPTIME_RAW) >= deadline) break;
    usleep(100000);
  }
  return fail([NSString stringWithFormat:@"no focused text field in %d (AXError %d)", pid, error]);
}

static int select_range(pid_t pid, long location, long length) {
  AXError error;
  AXUIElementRef field = copy_focused(pid, &error);
  if (field == NULL) return fail([NSString stringWithFormat:@"no focused element (AXError %d)", error]);
  CFRange range = CFRangeMake(location, length);
  AXValueRef value = AXValueCreate(kAXValueTypeCFRange, &range);
  error = AXUIElementSetAttributeValue(field, kAXSelectedTextRangeAttribute, value);
  CFRelease(value);
  CFRelease(field);
  if (error != kAXErrorSuccess) {
    return fail([NSString stringWithFormat:@"the selection was not set (AXError %d)", error]);
  }
  return print_json(@{@"ok" : @YES});
}

static id ax_bounds(pid_t pid) {
  AXUIElementRef application = AXUIElementCreateApplication(pid);
  AXError error;
  CFTypeRef window = copy_value(application, kAXFocusedWindowAttribute, &error);
  if (window == NULL) window = copy_value(application, kAXMainWindowAttribute, &error);
  CFRelease(application);
  if (window == NULL) return [NSNull null];
  CGPoint point = CGPointZero;
  CGSize size = CGSizeZero;
  CFTypeRef position = copy_value((AXUIElementRef)window, kAXPositionAttribute, &error);
  CFTypeRef extent = copy_value((AXUIElementRef)window, kAXSizeAttribute, &error);
  BOOL read = position != NULL && extent != NULL &&
              AXValueGetValue((AXValueRef)position, kAXValueTypeCGPoint, &point) &&
              AXValueGetValue((AXValueRef)extent, kAXValueTypeCGSize, &size);
  if (position != NULL) CFRelease(position);
  if (extent != NULL) CFRelease(extent);
  CFRelease(window);
  return read ? @[ @(point.x), @(point.y), @(size.width), @(size.height) ] : (id)[NSNull null];
}

static id listed_bounds(pid_t pid) {
  CFArrayRef list = CGWindowListCopyWindowInfo(
      kCGWindowListOptionOnScreenOnly | kCGWindowListExcludeDesktopElements, kCGNullWindowID);
  if (list == NULL) return [NSNull null];
  id answer = [NSNull null];
  for (NSDictionary* entry in (__bridge NSArray*)list) {
    if ([entry[(__bridge NSString*)kCGWindowOwnerPID] intValue] != pid ||
        [entry[(__bridge NSString*)kCGWindowLayer] intValue] != 0) {
      continue;
    }
    CGRect rect;
    if (CGRectMakeWithDictionaryRepresentation(
            (__bridge CFDictionaryRef)entry[(__bridge NSString*)kCGWindowBounds], &rect)) {
      answer = @[ @(rect.origin.x), @(rect.origin.y), @(rect.size.width), @(rect.size.height) ];
      break;
    }
  }
  CFRelease(list);
  return answer;
}

static int window(pid_t pid) {
  return print_json(@{@"ax" : ax_bounds(pid), @"listed" : listed_bounds(pid)});
}

// One key line of the simulated desktop's input script, or NO for a line that is none.
static BOOL parse_line(NSString* line, uint64_t* ms, BOOL* down, CGKeyCode* code,
                       CGEventFlags* flags, BOOL* repeat) {
  NSArray<NSString*>* words = [line componentsSeparatedByCharactersInSet:NSCharacterSet.whitespaceCharacterSet];
  words = [words filteredArrayUsingPredicate:[NSPredicate predicateWithFormat:@"length > 0"]];
  if (words.count < 3 || ![words[0] hasPrefix:@"@"]) return NO;
  if (![words[1] isEqualToString:@"keydown"] && ![words[1] isEqualToString:@"keyup"]) return NO;
  *ms = (uint64_t)[[words[0] substringFromIndex:1] longLongValue];
  *down = [words[1] isEqualToString:@"keydown"];
  *code = (CGKeyCode)[words[2] intValue];
  *flags = 0;
  *repeat = NO;
  for (NSString* word in [words subarrayWithRange:NSMakeRange(3, words.count - 3)]) {
    if ([word hasPrefix:@"flags="]) {
      *flags = strtoull([word substringFromIndex:6].UTF8String, NULL, 16);
    } else if ([word isEqualToString:@"repeat"]) {
      *repeat = YES;
    }
  }
  return YES;
}

static int post(NSString* script, uint64_t start_ns, NSString* out) {
  NSString* text = [NSString stringWithContentsOfFile:script encoding:NSUTF8StringEncoding error:nil];
  if (text == nil) return fail([NSString stringWithFormat:@"cannot read %@", script]);
  // One source for the whole run: releasing one of several sources on the same state makes the
  // others see every key up.
  CGEventSourceRef source = CGEventSourceCreate(kCGEventSourceStateHIDSystemState);
  if (source == NULL) return fail(@"no event source");
  NSMutableArray* posts = [NSMutableArray array];
  for (NSString* line in [text componentsSeparatedByString:@"\n"]) {
    uint64_t ms;
    BOOL down, repeat;
    CGKeyCode code;
    CGEventFlags flags;
    if (!parse_line(line, &ms, &down, &code, &flags, &repeat)) continue;
    uint64_t planned = start_ns + ms * 1000000;
    uint64_t now = clock_gettime_nsec_np(CLOCK_UPTIME_RAW);
    if (now < planned) {
      struct timespec pause = {(time_t)((planned - now) / 1000000000),
                               (long)((planned - now) % 1000000000)};
      nanosleep(&pause, NULL);
    }
    CGEventFlags before = CGEventSourceFlagsState(kCGEventSourceStateCombinedSessionState);
    CGEventRef event = CGEventCreateKeyboardEvent(source, code, down);
    if (event == NULL) return fail(@"no keyboard event");
    CGEventSetFlags(event, flags);
    if (repeat) CGEventSetIntegerValueField(event, kCGKeyboardEventAutorepeat, 1);
    CGEventPost(kCGHIDEventTap, event);
    uint64_t posted = clock_gettime_nsec_np(CLOCK_UPTIME_RAW);
    CFRelease(event);
    usleep(5000);
    [posts addObject:@{
      @"line" : line,
      @"ms" : @(ms),
      @"lateMs" : @((double)(posted > planned ? posted - planned : 0) / 1e6),
      @"hidKeyDownAfter" : @(CGEventSourceKeyState(kCGEventSourceStateHIDSystemState, code)),
      @"sessionFlagsBefore" : @(before),
    }];
  }
  CFRelease(source);
  NSDictionary* result = @{@"pid" : @(getpid()), @"posts" : posts};
  NSData* data = [NSJSONSerialization dataWithJSONObject:result options:0 error:nil];
  if (![data writeToFile:out atomically:YES]) return fail([NSString stringWithFormat:@"cannot write %@", out]);
  return print_json(@{@"posted" : @(posts.count)});
}

int main(int argc, const char* argv[]) {
  @autoreleasepool {
    NSMutableArray<NSString*>* words = [NSMutableArray array];
    for (int i = 1; i < argc; ++i) [words addObject:@(argv[i])];
    NSString* command = words.count > 0 ? words[0] : @"";
    if ([command isEqualToString:@"permissions"]) {
      return permissions(words.count > 1 ? (pid_t)[words[1] intValue] : getpid());
    }
    if ([command isEqualToString:@"front"]) return front();
    if ([command isEqualToString:@"read"] && words.count >= 2) {
      return read_field((pid_t)[words[1] intValue], words.count > 2 ? [words[2] intValue] : 0);
    }
    if ([command isEqualToString:@"select"] && words.count == 4) {
      return select_range((pid_t)[words[1] intValue], [words[2] intValue], [words[3] intValue]);
    }
    if ([command isEqualToString:@"window"] && words.count == 2) {
      return window((pid_t)[words[1] intValue]);
    }
    if ([command isEqualToString:@"post"] && words.count == 4) {
      return post(words[1], strtoull(words[2].UTF8String, NULL, 10), words[3]);
    }
    return fail(@"usage: suite-tool permissions [PID] | front | read PID [WAIT_MS] | "
                @"select PID LOCATION LENGTH | window PID | post SCRIPT START_NS OUT");
  }
}
