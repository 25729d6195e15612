// The suite's target application: one window holding one plain-text NSTextView, with no
// automatic substitution of any kind, so that what the helper writes is what the field holds.
//
//   SuiteTarget --dir DIR --text TEXT --selection LOCATION,LENGTH --frame X,Y,WIDTH,HEIGHT
//
// The frame is in the global display space with its origin at the top left of the main display
// (where Accessibility and the window list report windows). Into DIR it writes:
//   target.json      once the window is shown: {"pid":..,"frame":[x,y,width,height]}
//   target-keys.log  one JSON line per key event the application receives
//   target-text.txt  the text after every change (replaced whole, by a rename)
// It runs until it is killed.
#import <AppKit/AppKit.h>
#import <CoreGraphics/CoreGraphics.h>

#include <time.h>

static NSString* option(NSArray<NSString*>* arguments, NSString* name) {
  NSUInteger index = [arguments indexOfObject:name];
  if (index == NSNotFound || index + 1 >= arguments.count) return nil;
  return arguments[index + 1];
}

static NSArray<NSNumber*>* numbers(NSString* text) {
  NSMutableArray<NSNumber*>* result = [NSMutableArray array];
  for (NSString* part in [text componentsSeparatedByString:@","]) {
    [result addObject:@([part doubleValue])];
  }
  return result;
}

static uint64_t uptime_ms(void) { return clock_gettime_nsec_np(CLOCK_UPTIME_RAW) / 1000000; }

@interface Target : NSObject <NSApplicationDelegate, NSTextStorageDelegate>
@property(nonatomic, strong) NSString* folder;
@property(nonatomic, strong) NSString* text;
@property(nonatomic) NSRange selection;
@property(nonatomic) NSRect frame;  // top-left origin
@property(nonatomic, strong) NSWindow* window;
@property(nonatomic, strong) NSTextView* field;
@property(nonatomic, strong) NSFileHandle* keys;
@property(nonatomic, strong) id monitor;
@end

@implementation Target

- (NSString*)pathOf:(NSString*)name {
  return [self.folder stringByAppendingPathComponent:name];
}

// The main display's height turns the top-left origin into AppKit's bottom-left one and back.
- (CGFloat)mainHeight {
  return NSScreen.screens.count > 0 ? NSScreen.screens[0].frame.size.height : 0;
}

- (void)writeJson:(id)object to:(NSString*)name {
  NSData* data = [NSJSONSerialization dataWithJSONObject:object options:0 error:nil];
  [data writeToFile:[self pathOf:name] atomically:YES];
}

- (void)writeText {
  NSData* data = [self.field.string dataUsingEncoding:NSUTF8StringEncoding];
  [data writeToFile:[self pathOf:@"target-text.txt"] atomically:YES];
}

- (void)textStorage:(NSTextStorage*)textStorage
    didProcessEditing:(NSTextStorageEditActions)editedMask
                range:(NSRange)editedRange
       changeInLength:(NSInteger)delta {
  if (!(editedMask & NSTextStorageEditedCharacters)) return;
  // The storage is still being edited here: write once it is done.
  dispatch_async(dispatch_get_main_queue(), ^{
    [self writeText];
  });
}

- (void)logKey:(NSEvent*)event {
  CGEventRef cg = event.CGEvent;
  NSDictionary* line = @{
    @"ms" : @(uptime_ms()),
    @"type" : event.type == NSEventTypeKeyDown ? @"down" : @"up",
    @"code" : @(event.keyCode),
    @"flags" : @(cg ? CGEventGetFlags(cg) : 0),
    @"repeat" : @(event.type == NSEventTypeKeyDown && event.ARepeat),
    @"pid41" : @(cg ? CGEventGetIntegerValueField(cg, kCGEventSourceUnixProcessID) : -1),
    @"tag" : @(cg ? CGEventGetIntegerValueField(cg, kCGEventSourceUserData) : 0),
  };
  NSMutableData* data =
      [[NSJSONSerialization dataWithJSONObject:line options:0 error:nil] mutableCopy];
  [data appendBytes:"\n" length:1];
  [self.keys writeData:data];
  [self.keys synchronizeFile];
}

- (void)applicationDidFinishLaunching:(NSNotification*)notification {
  NSRect content = self.frame;
  content.origin.y = [self mainHeight] - content.origin.y - content.size.height;
  self.window = [[NSWindow alloc]
      initWithContentRect:NSMakeRect(0, 0, content.size.width, content.size.height)
                styleMask:NSWindowStyleMaskTitled | NSWindowStyleMaskResizable
                  backing:NSBackingStoreBuffered
                    defer:NO];
  self.window.title = @"Suite target";
  // The whole window, title bar included, at the frame asked for.
  [self.window setFrame:content display:NO];

  NSScrollView* scroll = [[NSScrollView alloc] initWithFrame:self.window.contentView.bounds];
  scroll.autoresizingMask = NSViewWidthSizable | NSViewHeightSizable;
  NSTextView* field = [[NSTextView alloc] initWithFrame:scroll.contentView.bounds];
  field.autoresizingMask = NSViewWidthSizable;
  field.richText = NO;
  field.importsGraphics = NO;
  field.allowsUndo = NO;
  field.automaticQuoteSubstitutionEnabled = NO;
  field.automaticDashSubstitutionEnabled = NO;
  field.automaticTextReplacementEnabled = NO;
  field.automaticSpellingCorrectionEnabled = NO;
  field.continuousSpellCheckingEnabled = NO;
  field.grammarCheckingEnabled = NO;
  field.automaticLinkDetectionEnabled = NO;
  field.automaticDataDetectionEnabled = NO;
  field.smartInsertDeleteEnabled = NO;
  if (@available(macOS 10.12.2, *)) field.automaticTextCompletionEnabled = NO;
  field.string = self.text;
  field.textStorage.delegate = self;
  scroll.documentView = field;
  self.window.contentView = scroll;
  self.field = field;

  [[NSFileManager defaultManager] createFileAtPath:[self pathOf:@"target-keys.log"]
                                          contents:nil
                                        attributes:nil];
  self.keys = [NSFileHandle fileHandleForWritingAtPath:[self pathOf:@"target-keys.log"]];
  __weak Target* weakSelf = self;
  self.monitor = [NSEvent addLocalMonitorForEventsMatchingMask:NSEventMaskKeyDown | NSEventMaskKeyUp
                                                       handler:^NSEvent*(NSEvent* event) {
                                                         [weakSelf logKey:event];
                                                         return event;
                                                       }];

  [self.window makeKeyAndOrderFront:nil];
  [self.window makeFirstResponder:field];
  field.selectedRange = self.selection;
  if (@available(macOS 14.0, *)) {
    [NSApp activate];
  } else {
    [NSApp activateIgnoringOtherApps:YES];
  }
  [self writeText];

  NSRect shown = self.window.frame;
  shown.origin.y = [self mainHeight] - shown.origin.y - shown.size.height;
  [self writeJson:@{
    @"pid" : @(getpid()),
    @"frame" : @[ @(shown.origin.x), @(shown.origin.y), @(shown.size.width), @(shown.size.height) ]
  }
               to:@"target.json"];
}

@end

int main(int argc, const char* argv[]) {
  (void)argc;
  (void)argv;
  @autoreleasepool {
    NSArray<NSString*>* arguments = NSProcessInfo.processInfo.arguments;
    NSString* folder = option(arguments, @"--dir");
    NSArray<NSNumber*>* selection = numbers(option(arguments, @"--selection") ?: @"0,0");
    NSArray<NSNumber*>* frame = numbers(option(arguments, @"--frame") ?: @"200,200,640,400");
    if (folder == nil || selection.count != 2 || frame.count != 4) {
      fprintf(stderr, "usage: SuiteTarget --dir DIR --text TEXT --selection LOCATION,LENGTH "
                      "--frame X,Y,WIDTH,HEIGHT\n");
      return 2;
    }
    Target* target = [[Target alloc] init];
    target.folder = folder;
    target.text = option(arguments, @"--text") ?: @"";
    target.selection = NSMakeRange(selection[0].unsignedIntegerValue, selection[1].unsignedIntegerValue);
    target.frame = NSMakeRect(frame[0].doubleValue, frame[1].doubleValue, frame[2].doubleValue,
                              frame[3].doubleValue);
    NSApplication* application = [NSApplication sharedApplication];
    application.activationPolicy = NSApplicationActivationPolicyRegular;
    application.delegate = target;
    [application run];
  }
  return 0;
}
