#!/usr/bin/env python3
"""Plants one-step mistakes in the program, one at a time, and checks that the tests catch each.

    scripts/mutation_check.py [NAME ...] [--list] [--verify-table] [--tests REGEX]
                              [--scratch DIR] [--jobs N] [--timeout SECONDS] [--no-baseline]

Each row of MUTANTS below is a mistake a careful engineer could make in one step: a flipped
comparison, a dropped condition, a swapped order, a wrong constant, a lock taken too late. The
check copies the working tree (tracked and untracked files that git does not ignore) to a
scratch folder, build/mutation/ by default, never touching the working tree; builds it once in
build/mutation/build (configured like the default preset, without the benchmarks) and reuses
that build, so that each mistake costs an incremental build; runs the tests named for every
selected mistake on the unchanged copy (a test that fails without a mistake proves nothing
about it); then, for each mistake: replaces its text in its file, builds, runs its tests with
ctest -R and restores the file.

A mistake is CAUGHT when one of its tests fails (or times out), MISSED when they all pass, and
an ERROR when its text is not found exactly once in its file (the table is stale: mend the row),
when the copy does not build with it, or when its pattern names no test. The report lists each
with the tests that failed. Exit status 0 only when every selected mistake was caught.

NAME selects rows by name, a shell pattern (`'json-*'`); none selects every row. --tests runs
another ctest regex for the selected rows, to find which tests catch a new row. --list prints
the table; --verify-table only checks that every row's text is found exactly once.

It takes a while (the whole table: about an hour on two cores), so it runs on demand, not in
CI. Add a row for every fault found from now on, naming the tests that caught it.
"""

import argparse
import fnmatch
import re
import subprocess
import sys
import time
from dataclasses import dataclass
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


@dataclass(frozen=True)
class Mutant:
    name: str
    file: str  # relative to the project's root
    old: str  # found exactly once in the file
    new: str
    why: str
    tests: str  # a ctest -R regular expression


# ctest names: unit tests as Suite.Test, the portable build's as portable.Suite.Test, the
# parameterised ones as Family/Suite.Test/case.
MUTANTS = [
    # --- the conversions -------------------------------------------------------------------
    Mutant(
        "cf-text-lone-low-surrogate-last",
        "src/platform/cf_text.cc",
        "code < HIGH_SURROGATE_FIRST || code > LOW_SURROGATE_LAST",
        "code < HIGH_SURROGATE_FIRST || code >= LOW_SURROGATE_LAST",
        "a lone U+DFFF would be written as a three-byte character instead of refused",
        r"Utf16AndUtf8\.",
    ),
    Mutant(
        "cf-text-first-supplementary",
        "src/platform/cf_text.cc",
        "if (code >= FIRST_SUPPLEMENTARY) {",
        "if (code > FIRST_SUPPLEMENTARY) {",
        "U+10000 would become the single unit 0 instead of a surrogate pair",
        r"Utf16AndUtf8\.",
    ),
    Mutant(
        "cf-text-simd-three-byte-threshold",
        "src/platform/cf_text.cc",
        "_mm_set1_epi16(static_cast<int16_t>(0x7FF ^ 0x8000))",
        "_mm_set1_epi16(static_cast<int16_t>(0x7FE ^ 0x8000))",
        "U+07FF among three-byte characters would take the three-byte block path: an overlong form",
        r"^Utf16AndUtf8\.",
    ),
    Mutant(
        "cf-text-portable-two-pairs-lead-bits",
        "src/platform/cf_text.cc",
        "((code >> 18) & 0x0000000700000007)",
        "((code >> 18) & 0x0000000300000003)",
        "two pairs decoded at once would lose the top bit of planes 4 to 16 (U+10FFFF) in the "
        "portable build",
        r"portable\.Utf16AndUtf8\.",
    ),
    Mutant(
        "cf-text-pair-order",
        "src/platform/cf_text.cc",
        "constexpr uint32_t PAIR_BITS = 0xDC00D800;",
        "constexpr uint32_t PAIR_BITS = 0xD800DC00;",
        "a low surrogate before a high one would be taken as a pair, and a real pair refused",
        r"Utf16AndUtf8\.|TextFromCfString\.DecodesStrictly",
    ),
    Mutant(
        "utf8-surrogates-accepted",
        "src/base/utf8.cc",
        "    if (lead == 0xED) high = 0x9F;\n",
        "    if (lead == 0xED) high = 0xBF;\n",
        "encoded surrogates (ED A0 80) would count as valid UTF-8 on ax-replace's input",
        r"Utf8\.|AxReplace\.InvalidUtf",
    ),
    Mutant(
        "utf8-ideographic-space",
        "src/base/utf8.cc",
        "code == 0x205F || code == 0x3000;",
        "code == 0x205F;",
        "a field holding only ideographic spaces would be captured instead of called empty",
        r"Utf8\.|AxCapture\.RepliesAndReasons",
    ),
    # --- the JSON writer -----------------------------------------------------------------------
    Mutant(
        "json-last-control-character",
        "src/protocol/json.cc",
        "if (byte >= 0x20) return {};",
        "if (byte >= 0x1F) return {};",
        "U+001F would be copied raw into a JSON string",
        r"JsonString\.",
    ),
    Mutant(
        "json-escape-low-hex-digit",
        "src/protocol/json.cc",
        "scratch[5] = HEX_DIGITS[byte & 0xF];",
        "scratch[5] = HEX_DIGITS[byte & 0x7];",
        "control characters 0x08 to 0x0F and 0x18 to 0x1F would get the wrong \\u escape",
        r"JsonString\.",
    ),
    Mutant(
        "json-simd-control-bound",
        "src/protocol/json.cc",
        "const __m128i last_control = _mm_set1_epi8(0x1F);",
        "const __m128i last_control = _mm_set1_epi8(0x1E);",
        "U+001F inside a block of sixteen bytes would pass the scan unescaped",
        r"^JsonString\.",
    ),
    Mutant(
        "json-portable-control-bound",
        "src/protocol/json.cc",
        "const uint64_t below_space = (word - ONES * 0x20) & ~word & HIGHS;",
        "const uint64_t below_space = (word - ONES * 0x1F) & ~word & HIGHS;",
        "U+001F inside a word of eight bytes would pass the portable scan unescaped",
        r"portable\.JsonString\.",
    ),
    Mutant(
        "json-negative-zero",
        "src/protocol/json.cc",
        'return std::signbit(value) ? "-0" : "0";',
        'return "0";',
        "a window at x -0 would be reported at 0, a value the window server did not give",
        r"JsonNumber\.|ForegroundDisplay\.",
    ),
    Mutant(
        "json-backslash-unescaped",
        "src/protocol/json.cc",
        """    case '\\\\':
      return "\\\\\\\\";
""",
        "",
        "a backslash in a field's text would be escaped as \\u005c (or not at all) instead of \\\\",
        r"JsonString\.",
    ),
    # --- the accessibility commands ----------------------------------------------------------
    Mutant(
        "capture-empty-selection",
        "src/ax/capture.cc",
        "selected && !selected->empty()) {",
        "selected) {",
        "an empty selection would be captured instead of the field's whole text",
        r"AxCapture\.RepliesAndReasons|AxRoundTrip\.",
    ),
    Mutant(
        "capture-white-space-only",
        "src/ax/capture.cc",
        "if (trim_unicode_white_space(*text).empty())",
        "if (text->empty())",
        "a field of white space only would be captured instead of called empty",
        r"AxCapture\.RepliesAndReasons",
    ),
    Mutant(
        "capture-read-only-field",
        "src/ax/capture.cc",
        "  if (!is_attribute_settable(field, VALUE_ATTRIBUTE)) {",
        "  if (is_attribute_settable(field, VALUE_ATTRIBUTE)) {",
        "a read-only field would be captured and a writable one refused",
        r"AxCapture\.RepliesAndReasons",
    ),
    Mutant(
        "replace-guard-compares-lengths",
        "src/ax/replace.cc",
        "if (*current != expected) return fail(std::string(CHANGED_REASON));",
        "if (current->size() != expected.size()) return fail(std::string(CHANGED_REASON));",
        "a field edited to another text of the same length would be overwritten",
        r"AxReplace\.GuardKindAndWrite",
    ),
    Mutant(
        "replace-payload-last-nul",
        "src/ax/replace_payload.cc",
        "const size_t nul = payload.find('\\0');",
        "const size_t nul = payload.rfind('\\0');",
        "a replacement that holds a NUL would be split at its own NUL, not after the expected text",
        r"AxReplace\.",
    ),
    Mutant(
        "password-field-both-attributes",
        "src/ax/password_field.cc",
        "if (!subrole || *subrole) return subrole;",
        "if (!subrole) return subrole;",
        "a password field that says so in one attribute only would be read",
        r"PasswordField\.",
    ),
    Mutant(
        "frontmost-pid-zero",
        "src/ax/frontmost.cc",
        "if (pid <= 0) return fail(std::string(NO_FRONTMOST_APP_TEXT));",
        "if (pid < 0) return fail(std::string(NO_FRONTMOST_APP_TEXT));",
        "no application in front (nil answers pid 0) would be asked for its focus as pid 0",
        r"AxCapture\.NoFrontmostApplication|ForegroundDisplay\.FrontmostApplication",
    ),
    Mutant(
        "focus-change-unseen",
        "src/ax/frontmost.cc",
        "if (*current != *pid) return fail(std::string(FOCUS_CHANGED_TEXT));",
        "if (*current != *pid && attempt > 1) return fail(std::string(FOCUS_CHANGED_TEXT));",
        "an application that came to the front before the first read would have its focus read "
        "from the wrong application",
        r"AxCapture\.FocusChange|AxFocusRetries\.",
    ),
    Mutant(
        "ax-quick-cannot-complete-is-a-hang",
        "src/ax/messaging.cc",
        "constexpr float WAITED_OUT_SHARE = 0.9f;",
        "constexpr float WAITED_OUT_SHARE = 0.0f;",
        "a -25204 that came at once (one attribute failing, an application busy for a moment) "
        "would mark the application hung: a role failing so while it is prepared fails the "
        "capture, a focused window failing so skips the main window",
        r"RequestTimeout\.OnlyARequest|SlowApplication\.ACannotComplete|QuickCannotComplete\.",
    ),
    Mutant(
        "ax-request-given-the-whole-time",
        "src/ax/ax_element.cc",
        "request_timeout(in_effect, deadline.time_left());",
        "request_timeout(in_effect, COMMAND_TIME_LIMIT);",
        "every request would wait its whole second however little of the command's time is left: "
        "13 s against an application that answers each request in 990 ms",
        r"SlowApplication\.(EveryCommandOutOfTime|ARequestWaitsNoLonger|NothingIsAsked)",
    ),
    Mutant(
        "ax-process-timeout-not-lowered",
        "src/ax/ax_element.cc",
        "if (!own_timeout_) return deadline.hold_process_timeout_to(*timeout);",
        "if (!own_timeout_) return in_effect;",
        "the focused field's requests would wait their whole second past the command's deadline",
        r"SlowApplication\.ARequestWaitsNoLonger",
    ),
    Mutant(
        "ax-own-timeout-not-lowered",
        "src/ax/ax_element.cc",
        "if (!own_timeout_) return deadline.hold_process_timeout_to(*timeout);",
        "return deadline.hold_process_timeout_to(*timeout);",
        "the application's element would wait its own whole second past the command's deadline: "
        "3 s against an application that answers each request in 990 ms",
        r"SlowApplication\.EveryCommandOutOfTime",
    ),
    Mutant(
        "ax-shortest-request-timeout",
        "src/ax/messaging.cc",
        "if (time_left < SHORTEST_REQUEST_TIMEOUT) return std::nullopt;",
        "if (time_left <= std::chrono::steady_clock::duration::zero()) return std::nullopt;",
        "a request would be sent with a timeout of microseconds, which the system may round to "
        "zero: its default of six seconds",
        r"RequestTimeout\.TheTimeoutInEffect",
    ),
    Mutant(
        "replace-write-out-of-time-reason",
        "src/ax/attributes.cc",
        "  if (element.out_of_time()) return fail(std::string(READ_FAILED_TEXT));\n",
        "",
        "a write that the command had no time left to make would be reported as refused by the "
        "field, not as the timed-out read the command stopped at",
        r"SlowApplication\.NothingIsAsked",
    ),
    Mutant(
        "capture-unanswered-settable-is-read-only",
        "src/ax/capture.cc",
        "return fail(not_settable_reason(field, SELECTION_READ_ONLY_REASON));",
        "return fail(std::string(SELECTION_READ_ONLY_REASON));",
        "a selection whose settability the application never answered (out of time, or hung) "
        "would be reported read-only",
        r"SlowApplication\.ASelectionNobodySaid",
    ),
    Mutant(
        "frontmost-process-timeout-never-set",
        "src/ax/frontmost.cc",
        "  deadline->bound_accessibility_requests();\n",
        "",
        "the focused field has no timeout of its own: each of its requests would wait all the "
        "command's time instead of a second (the system's six seconds without the deadline)",
        r"SlowApplication\.AFieldThatWaitsOut",
    ),
    Mutant(
        "standard-input-left-closed",
        "src/base/standard_streams.h",
        "for (int fd = 0; fd < detail::COUNT; ++fd) {",
        "for (int fd = 1; fd < detail::COUNT; ++fd) {",
        "a closed standard input would stay closed: the first file the helper opens (a scenario, "
        "a trace) becomes its standard input",
        r"StandardStreams\.NoFileTakesTheWatchersMissingStandardInput",
    ),
    # --- the window bounds ---------------------------------------------------------------------
    Mutant(
        "ax-window-zero-height",
        "src/display/ax_window_bounds.cc",
        "bounds.width > 0 && bounds.height > 0;",
        "bounds.width > 0 && bounds.height >= 0;",
        "a window of no height would be reported instead of asking the window list",
        r"ForegroundDisplay\.AccessibilityRoute",
    ),
    Mutant(
        "ax-window-no-main-window",
        "src/display/ax_window_bounds.cc",
        "  if (!window) window = copy_attribute(app, MAIN_WINDOW_ATTRIBUTE);\n",
        "",
        "an application without a focused window would not be asked for its main window",
        r"ForegroundDisplay\.AccessibilityRoute",
    ),
    Mutant(
        "listed-window-transparent",
        "src/display/listed_window_bounds.cc",
        "if (alpha_value(entry, keys[ALPHA]) <= 0) return std::nullopt;",
        "if (alpha_value(entry, keys[ALPHA]) < 0) return std::nullopt;",
        "a fully transparent window would be taken for the application's window",
        r"ForegroundDisplay\.WindowList",
    ),
    Mutant(
        "listed-window-layer",
        "src/display/listed_window_bounds.cc",
        "if (!layer || *layer != NORMAL_WINDOW_LAYER) return std::nullopt;",
        "if (!layer || *layer < NORMAL_WINDOW_LAYER) return std::nullopt;",
        "a menu or overlay above the normal layer would be taken for the application's window",
        r"ForegroundDisplay\.WindowList",
    ),
    Mutant(
        "listed-window-minimum-side",
        "src/display/listed_window_bounds.cc",
        "bounds.height >= MIN_LISTED_WINDOW_SIDE;",
        "bounds.height > MIN_LISTED_WINDOW_SIDE;",
        "a window exactly as tall as the smallest side allowed would be skipped",
        r"ForegroundDisplay\.WindowList",
    ),
    Mutant(
        "listed-window-missing-alpha",
        "src/display/listed_window_bounds.cc",
        "    return OPAQUE_ALPHA;\n",
        "    return 0;\n",
        "a window that does not say how transparent it is would be skipped as invisible",
        r"ForegroundDisplay\.WindowList",
    ),
    Mutant(
        "display-frontmost-changed",
        "src/display/foreground_display.cc",
        "if (current->pid != *pid) return fail(CommandError(std::string(FRONTMOST_CHANGED_TEXT)));",
        "",
        "bounds read while another application came to the front would be reported as its own",
        r"ForegroundDisplay\.",
    ),
    Mutant(
        "display-width-height-swapped",
        "src/display/foreground_display.cc",
        '{json_number(bounds.width)},\n                      {R"(,"height":)"},\n'
        "                      {json_number(bounds.height)},",
        '{json_number(bounds.height)},\n                      {R"(,"height":)"},\n'
        "                      {json_number(bounds.width)},",
        "the reply would give the width as the height and the height as the width",
        r"ForegroundDisplay\.DemoDesktop|ForegroundDisplay\.AccessibilityRoute",
    ),
    # --- the watcher ---------------------------------------------------------------------------
    Mutant(
        "watcher-release-in-order-late-lock",
        "src/watcher/watcher_state.cc",
        "  std::unique_lock order(shared().perform_order_lock);\n  lock_.unlock();\n",
        "  lock_.unlock();\n  std::unique_lock order(shared().perform_order_lock);\n",
        "the order lock taken after the state lock is released: two decisions of the tap and the "
        "timer could be carried out in the opposite order to the one they were made in",
        r"WatcherState\.DecisionsFromTwoThreads",
    ),
    Mutant(
        "watcher-ready-line-taken-not-written",
        "src/watcher/event_output.cc",
        "return (o.queued.empty() && !o.writing) || o.writer_ended;",
        "return o.queued.empty() || o.writer_ended;",
        "start-up would go on once the writer took the ready line, before it was written: a "
        "watcher ending at once could leave the parent without it, and a tap would take keys "
        "before the parent learnt that the watcher is ready",
        r"WatcherStart\.|WatcherLife\.KeysPassAtOnce",
    ),
    Mutant(
        "watcher-writer-holds-lock-while-writing",
        "src/watcher/event_output.cc",
        "    lock.unlock();\n    write_lines(fd, batch);\n",
        "    write_lines(fd, batch);\n    lock.unlock();\n",
        "the writer would hold the output lock while it waits for the pipe, so a tap callback "
        "queueing a line would wait for the parent to read",
        r"WatcherOutput\.",
    ),
    Mutant(
        "watcher-double-window-exclusive",
        "src/gestures/recogniser.cc",
        "elapsed_ms(*entry.pending_tap_ms, now_ms) <= DOUBLE_TAP_WINDOW_MS) {",
        "elapsed_ms(*entry.pending_tap_ms, now_ms) < DOUBLE_TAP_WINDOW_MS) {",
        "a second press exactly at the end of the double window would not make a double",
        r"Recogniser\.|EveryTable\.",
    ),
    Mutant(
        "watcher-hold-fires-early",
        "src/gestures/timer_pass.cc",
        "elapsed_ms(*entry.hold_started_ms, now_ms) < HOLD_DELAY_MS) {",
        "elapsed_ms(*entry.hold_started_ms, now_ms) + 5 < HOLD_DELAY_MS) {",
        "a hold would fire one tick before its delay",
        r"Recogniser\.|EveryTable\.",
    ),
    Mutant(
        "watcher-overtakes-posted-keys",
        "src/gestures/recogniser.cc",
        "const bool behind_posted = !state.posted_keys.empty();",
        "const bool behind_posted = false;",
        "a key typed while the watcher's posted keystrokes are still on their way would overtake "
        "them",
        r"Recogniser\.KeysThatWouldOvertake|EveryTable\.",
    ),
    Mutant(
        "watcher-press-given-back-twice",
        "src/gestures/recogniser.cc",
        "gesture's, not a keystroke.\n"
        "    if (entry.is_down && !entry.hold_fired && !entry.double_fired && !entry.interrupted) {",
        "gesture's, not a keystroke.\n"
        "    if (entry.is_down && !entry.hold_fired && !entry.double_fired) {",
        "a held chord press would be given back at every interruption, not only the first",
        r"InterruptOtherChords\.|EveryTable\.",
    ),
    Mutant(
        "watcher-picker-takes-old-repeat",
        "src/gestures/recogniser.cc",
        "decide_picker_key(state, event.key_code, event.repeat, actions)",
        "decide_picker_key(state, event.key_code, false, actions)",
        "the picker would take the repeat of a digit held since before it was shown, and that "
        "key's release would never reach the application",
        r"Recogniser\.PickerKeys|EveryTable\.",
    ),
    Mutant(
        "watcher-tag-in-state-field",
        "src/watcher/perform_actions.cc",
        "CGEventSetIntegerValueField(ref, kCGEventSourceUserData, SELF_EVENT_TAG);",
        "CGEventSetIntegerValueField(ref, static_cast<CGEventField>(45), SELF_EVENT_TAG);",
        "the watcher's own keystrokes would be tagged in the field the system sets and may "
        "replace, and be recognised again",
        r"WatcherEvents\.ASingleTap|WatcherEvents\.OwnEvents",
    ),
    Mutant(
        "watcher-keystroke-keeps-flags",
        "src/watcher/perform_actions.cc",
        "CGEventSetFlags(event->as<CGEventRef>(), flags);",
        "CGEventSetFlags(event->as<CGEventRef>(), flags | CGEventGetFlags(event->as<CGEventRef>()));",
        "a given-back keystroke would travel with the flags the system gave it, not the chord's",
        r"WatcherEvents\.ASingleTap",
    ),
    Mutant(
        "watcher-uncopied-key-lost",
        "src/watcher/perform_actions.cc",
        "    if (!copy) return false;\n",
        "    if (!copy) return true;\n",
        "a key whose copy cannot be made would be swallowed: lost, not passed out of order",
        r"TapCallback\.AKeyThatCannotBeCopied",
    ),
    Mutant(
        "watcher-disabled-tap-left-off",
        "src/watcher/tap_callback.cc",
        "  CGEventTapEnable(tap, true);\n",
        "",
        "a tap the system turned off would stay off and the gestures would stop",
        r"WatcherEvents\.ADisabledTap",
    ),
    Mutant(
        "watcher-picker-off-ignored",
        "src/watcher/control_channel.cc",
        "(*state)->picker_active = line == ControlLine::PickerOn;",
        "(*state)->picker_active = line != ControlLine::Quit;",
        "picker:off would leave the picker shown: digits and clicks would still be taken",
        r"WatcherEvents\.ThePicker",
    ),
    Mutant(
        "control-line-surrogates",
        "src/gestures/control_line.cc",
        "if (byte == 0xED) high_ = 0x9F;",
        "if (byte == 0xED) high_ = 0xBF;",
        "a control line holding an encoded surrogate would not be taken for invalid UTF-8 and "
        "the watcher would not stop",
        r"ControlLine\.",
    ),
    Mutant(
        "grammar-alt-flag",
        "src/gestures/grammar.cc",
        "{MODIFIER_ALT, EVENT_FLAG_ALTERNATE},",
        "{MODIFIER_ALT, 0x00010000},",
        "Alt in a chord would be read from the wrong bit of the event flags",
        r"ModifierFlags\.",
    ),
    # --- the decision trace --------------------------------------------------------------------
    Mutant(
        "trace-names-digits-without-picker",
        "src/gestures/recogniser.cc",
        "  if (fresh && state.picker_active &&\n",
        "  if (fresh &&\n",
        "a PIN typed into any field would be written to the trace, digit by digit with its timings",
        r"GestureKeyEvent\.|WatcherTrace\.NamesOnly",
    ),
    Mutant(
        "trace-names-after-the-decision",
        "src/watcher/tap_callback.cc",
        "  const bool named = traced && is_gesture_key_event(**state, key);\n"
        "  const Verdict verdict = decide_key_event(**state, key, now_ms(), actions);",
        "  const Verdict verdict = decide_key_event(**state, key, now_ms(), actions);\n"
        "  const bool named = traced && is_gesture_key_event(**state, key);",
        "asked after the decision ended the press, a chord's release would be written as other "
        "and the timeline would show a press that never ends",
        r"TapCallback\.TheTraceNames|WatcherTrace\.",
    ),
    Mutant(
        "trace-forgets-repeats-the-picker-took",
        "src/gestures/recogniser.cc",
        "  if (!fresh && state.consumed_keys.contains(event.key_code)) return true;",
        "  if (!event.down && state.consumed_keys.contains(event.key_code)) return true;",
        "the repeats of a digit the picker took, which it swallows, would be written as other",
        r"GestureKeyEvent\.|RecogniserModel\.|RecogniserCheck/",
    ),
    Mutant(
        "trace-names-reposted-copies",
        "src/watcher/decision_trace.cc",
        "  append_key(line, key, is_chord_keystroke(key));\n  line.hex(\"tag\", static_cast<uint64_t>(SELF_EVENT_TAG));\n  if (!at_tap)",
        "  append_key(line, key, true);\n  line.hex(\"tag\", static_cast<uint64_t>(SELF_EVENT_TAG));\n  if (!at_tap)",
        "the copy of any key reposted behind the watcher's own posts would name what the user typed",
        r"Trace\.NamesAPosted|TapCallback\.TheTraceNames",
    ),
    Mutant(
        "trace-file-hard-link-followed",
        "src/watcher/trace_file.cc",
        "if (!(regular && file.st_nlink == 1) && !S_ISFIFO(file.st_mode)) return false;",
        "if (!regular && !S_ISFIFO(file.st_mode)) return false;",
        "a hard link planted at the trace path would make the watcher append to the linked file",
        r"TraceFile\.Refuses|WatcherTrace\.ATraceThatCannot",
    ),
    Mutant(
        "trace-file-anyones-file",
        "src/watcher/trace_file.cc",
        "if (::fstat(fd, &file) != 0 || file.st_uid != ::geteuid()) return false;",
        "if (::fstat(fd, &file) != 0) return false;",
        "a file or FIFO another user placed at the trace path would receive the key timings",
        r"TraceFile\.Refuses|WatcherTrace\.ATraceThatCannot",
    ),
    Mutant(
        "trace-file-keeps-its-mode",
        "src/watcher/trace_file.cc",
        "if ((file.st_mode & 07777) != PRIVATE_MODE && ::fchmod(fd, PRIVATE_MODE) != 0)",
        "if ((file.st_mode & 07777) == PRIVATE_MODE && ::fchmod(fd, PRIVATE_MODE) != 0)",
        "key timings would land in an existing world-readable file",
        r"TraceFile\.|WatcherTrace\.AnExistingFile",
    ),
    Mutant(
        "trace-file-glued-to-the-last-line",
        "src/watcher/trace_file.cc",
        "if (!regular || file.st_size == 0) return true;",
        "if (!regular || file.st_size >= 0) return true;",
        "the trace's first line would be glued to the last line of a file that does not end in a "
        "line feed",
        r"TraceFile\.AnExisting|WatcherTrace\.AnExistingFile",
    ),
    Mutant(
        "trace-file-cut-line-left",
        "src/watcher/trace_file.cc",
        "      static_cast<void>(::ftruncate(fd, file.st_size - static_cast<off_t>(unfinished)));",
        "      static_cast<void>(file);",
        "a full disk would leave a line cut short, which reads as another key (keydown 4)",
        r"TraceFile\.|WatcherTrace\.AFullDisk",
    ),
    Mutant(
        "trace-file-short-write-ends-it",
        "src/watcher/trace_file.cc",
        "    if (count > 0) {",
        "    if (count > 0 && static_cast<size_t>(count) == lines.size() - written) {",
        "a write that the system takes in pieces would end the trace and lose the lines behind it",
        r"TraceFile\.AWriteThatFails",
    ),
    # --- the watcher over a day on a Mac ---------------------------------------------------
    Mutant(
        "watcher-tap-enabled-before-ready",
        "src/watcher/watch_shortcut.cc",
        "  std::thread timer;\n  if (!start_watcher_threads(timer)) {",
        "  tap->enable();\n  std::thread timer;\n  if (!start_watcher_threads(timer)) {",
        "the tap would hold every key while the ready line waits for a parent that reads late",
        r"WatcherLife\.KeysPassAtOnce",
    ),
    Mutant(
        "watcher-stop-keeps-held-keys",
        "src/watcher/watch_shortcut.cc",
        "  give_back_at_stop(**state, actions);",
        "",
        "a tap or a press held back at quit would never reach the application",
        r"WatcherLife\.WhatIsHeldBack",
    ),
    Mutant(
        "watcher-permission-withdrawal-ignored",
        "src/watcher/permission_reading.cc",
        "if (note_permission_reading(permission, trusted, now_ms()) == PermissionVerdict::Leave) {",
        "if (false && note_permission_reading(permission, trusted, now_ms()) == "
        "PermissionVerdict::Leave) {",
        "a tap without its permission would stay in the event path and clicks would stop working",
        r"WatcherUnknowns\.(AnAnnounced|APermissionWithdrawn)",
    ),
    Mutant(
        "watcher-own-posts-unnamed",
        "src/watcher/perform_actions.cc",
        "  CGEventSetIntegerValueField(ref, kCGEventSourceUnixProcessID, ::getpid());\n",
        "",
        "where posting does not name the poster, no post would be known when it comes back: every "
        "key for the next second copied behind it, seen twice by the taps before this one",
        r"WatcherUnknowns\.OwnPosts",
    ),
    Mutant(
        "watcher-tap-on-without-permission",
        "src/watcher/tap_callback.cc",
        "  if (!permission_allows_tap_on()) return;\n",
        "  static_cast<void>(permission_allows_tap_on());\n",
        "a tap the system turned off for holding input without its permission would be turned on "
        "again: the keyboard and the mouse frozen a second at a time",
        r"WatcherUnknowns\.AWithdrawalWhileTyping",
    ),
    Mutant(
        "watcher-permission-never-polled",
        "src/watcher/permission_watch.cc",
        "watch.next_poll_ms = now_ms + PERMISSION_POLL_MS;",
        "watch.next_poll_ms = now_ms + 60 * PERMISSION_POLL_MS;",
        "a withdrawal nobody announces, with nobody typing, would leave the tap in the event path "
        "for good",
        r"WatcherUnknowns\.AnUnannouncedWithdrawal|PermissionWatch\.",
    ),
    Mutant(
        "watcher-withdrawal-unconfirmed",
        "src/watcher/permission_watch.cc",
        "return elapsed_ms(*watch.untrusted_since_ms, now_ms) >= PERMISSION_CONFIRM_MS",
        "return elapsed_ms(*watch.untrusted_since_ms, now_ms) >= 1",
        "a lagging answer would end the watcher after the permission came back, and the parent "
        "would ask the user again for what is granted",
        r"WatcherUnknowns\.APermissionThatComesBack|PermissionWatch\.",
    ),
    Mutant(
        "watcher-notification-replaces-readings",
        "src/watcher/permission_watch.cc",
        "  for (const uint64_t delay : PERMISSION_CHECK_DELAYS_MS) {\n    const uint64_t at",
        "  watch.checks_ms.clear();\n  for (const uint64_t delay : PERMISSION_CHECK_DELAYS_MS) {\n"
        "    const uint64_t at",
        "a permission flickering faster than the readings would put them off for as long as it "
        "flickers",
        r"PermissionWatch\.ANotificationAdds",
    ),
    Mutant(
        "watcher-start-readings-missing",
        "src/watcher/watch_shortcut.cc",
        "  plan_permission_readings(false);\n",
        "",
        "a permission withdrawn as the watcher started, before its observer was registered, would "
        "go unnoticed for seconds",
        r"WatcherUnknowns\.APermissionWithdrawnAsTheWatcherStarts",
    ),
    Mutant(
        "watcher-permission-change-does-not-wake-timer",
        "src/watcher/permission_reading.cc",
        "  plan_permission_checks(state->permission(), now_ms());\n  state->wake_timer_if_sooner();",
        "  plan_permission_checks(state->permission(), now_ms());",
        "a withdrawal would be read only when a key or click comes, or at the slow reading",
        r"WatcherUnknowns\.AnAnnouncedWithdrawalWithNoInput",
    ),
    Mutant(
        "watcher-readings-leave-keys-down",
        "src/watcher/permission_reading.cc",
        "if (announced) state->permission().keys_to_compare = true;",
        "static_cast<void>(announced);",
        "a press whose release went unseen while the permission was away would stay held back "
        "until the next key",
        r"WatcherUnknowns\.APressWhoseReleaseWentUnseen",
    ),
    Mutant(
        "watcher-slow-reading-leaves-keys-down",
        "src/watcher/permission_watch.cc",
        "if (watch.next_poll_ms <= now_ms) watch.keys_to_compare = true;",
        "",
        "after a change nobody announced, a press whose release went unseen would stay held back "
        "until the next key",
        r"WatcherUnknowns\.APressWhoseReleaseWentUnseen|PermissionWatch\.OnlyTheSlowReading",
    ),
    Mutant(
        "watcher-hold-fires-blind",
        "src/watcher/timer_thread.cc",
        "      end_released_presses(**state, up, now, actions);\n",
        "",
        "a chord released under Secure Input would fire a hold nobody made, and its press would "
        "never be given back",
        r"WatcherUnknowns\.AReleaseTheTapNeverSaw",
    ),
    Mutant(
        "watcher-types-the-doubles-press",
        "src/gestures/recogniser.cc",
        "gesture's, not a keystroke.\n"
        "    if (entry.is_down && !entry.hold_fired && !entry.double_fired && !entry.interrupted) {",
        "gesture's, not a keystroke.\n"
        "    if (entry.is_down && !entry.hold_fired && !entry.interrupted) {",
        "the press that completed a double would be typed too when another key goes down",
        r"WatcherUnknowns\.ThePressThatCompleted|InterruptOtherChords\.|Recogniser\.General",
    ),
    Mutant(
        "watcher-runs-without-stdout",
        "src/watcher/watch_shortcut.cc",
        "  if (standard_stream_was_closed(STDOUT_FILENO)) return fail(os_error(EBADF));\n",
        "",
        "a watcher started without standard output would swallow gestures for a parent that can "
        "never read them",
        r"StandardStreams\.AWatcherWithoutStandardOutput",
    ),
    Mutant(
        "recogniser-missed-release-gives-space-back",
        "src/gestures/recogniser.cc",
        "if (!used && chord != SPACE_CHORD) actions.push_back",
        "if (!used) actions.push_back",
        "a Space press whose release was missed would be given back as a keystroke: a second "
        "space typed",
        r"Recogniser\.AFreshPress",
    ),
    Mutant(
        "recogniser-deadline-latest",
        "src/gestures/recogniser.cc",
        "if (!next || at < *next) next = at;",
        "if (!next || at > *next) next = at;",
        "with two chords pending the timer would sleep to the later deadline: the earlier hold "
        "and the earlier tap late",
        r"Recogniser\.TheTimerIsDue",
    ),
    Mutant(
        "key-synthesis-repost-ahead-of-give-back",
        "src/watcher/perform_actions.cc",
        "    not_posted = perform_actions(actions, proxy);\n"
        "    if (repost != nullptr) reposted = repost_copy(repost, repost_key);",
        "    if (repost != nullptr) reposted = repost_copy(repost, repost_key);\n"
        "    not_posted = perform_actions(actions, proxy);",
        "a reposted key would reach the application ahead of the press its decision gave back: "
        "typed text out of order",
        r"TapCallback\.WhatADecisionGivesBack",
    ),
    Mutant(
        "key-synthesis-posts-past-the-tap",
        "src/watcher/perform_actions.cc",
        "    CGEventTapPostEvent(proxy, ref);",
        "    CGEventPost(kCGHIDEventTap, ref);",
        "a keystroke given back from the callback would pass the watcher's own tap again and "
        "every tap ahead of it",
        r"WatcherEvents\.|TapCallback",
    ),
    # --- the timeline of a trace (scripts/timeline.py, run by the ctest timeline.figure) -------
    Mutant(
        "timeline-suffix-checked-after-drawing",
        "scripts/timeline.py",
        "        if Path(args.output).suffix.lower() not in (\".svg\", \".png\"):\n"
        "            raise SetupError(f\"{args.output}: the output must end in .svg or .png\")\n"
        "        load_matplotlib()\n"
        "        with open(args.log, encoding=\"utf-8\", errors=\"replace\") as log:\n"
        "            timeline = parse(log)\n",
        "        load_matplotlib()\n"
        "        with open(args.log, encoding=\"utf-8\", errors=\"replace\") as log:\n"
        "            timeline = parse(log)\n"
        "        if Path(args.output).suffix.lower() not in (\".svg\", \".png\"):\n"
        "            raise SetupError(f\"{args.output}: the output must end in .svg or .png\")\n",
        "a day's trace would be read for a minute before a mistyped output name is refused",
        r"^timeline\.figure$",
    ),
    Mutant(
        "timeline-gesture-flags-required",
        "scripts/timeline.py",
        'flags = fields(rest[3:]).get("flags")',
        'flags = fields(rest[3:])["flags"]',
        "a gesture line without its flags would end the script with a traceback",
        r"^timeline\.figure$",
    ),
    Mutant(
        "timeline-time-digits-unbounded",
        "scripts/timeline.py",
        "if len(digits) > len(str(LAST_MS)) or int(digits) > LAST_MS:",
        "if int(digits) > LAST_MS:",
        "a time of thousands of digits would meet Python's conversion limit: a traceback",
        r"^timeline\.figure$",
    ),
    Mutant(
        "timeline-time-past-float",
        "scripts/timeline.py",
        "if len(digits) > len(str(LAST_MS)) or int(digits) > LAST_MS:",
        "if len(digits) > len(str(LAST_MS)):",
        "a time past 2^53 ms would be drawn at a float's nearest, not the time the line says",
        r"^timeline\.figure$",
    ),
    Mutant(
        "timeline-event-mathtext",
        "scripts/timeline.py",
        'ha="center", fontsize=8, **AS_WRITTEN)',
        'ha="center", fontsize=8)',
        "an event with a \"$\" would be drawn as mathematics, or end the script with a traceback",
        r"^timeline\.figure$",
    ),
    Mutant(
        "timeline-control-mathtext",
        "scripts/timeline.py",
        'fontsize=7, color="#566573", **AS_WRITTEN)',
        'fontsize=7, color="#566573")',
        "a control word with a \"$\" would be drawn as mathematics, or end in a traceback",
        r"^timeline\.figure$",
    ),
    Mutant(
        "timeline-lane-label-mathtext",
        "scripts/timeline.py",
        '"event lines\\ncontrol lines"],\n                  **AS_WRITTEN)',
        '"event lines\\ncontrol lines"])',
        "a gesture's kind with a \"$\" would be drawn in its lane's label as mathematics",
        r"^timeline\.figure$",
    ),
    Mutant(
        "timeline-title-mathtext",
        "scripts/timeline.py",
        "ax.set_title(title, fontsize=10, **AS_WRITTEN)",
        "ax.set_title(title, fontsize=10)",
        "a title with a \"$\" would be drawn as mathematics, or end the script with a traceback",
        r"^timeline\.figure$",
    ),
    Mutant(
        "timeline-empty-trace-drawn",
        "scripts/timeline.py",
        "    if not timed:\n        raise LogError",
        "    if False:\n        raise LogError",
        "an empty or unrelated file would give an empty picture and status 0",
        r"^timeline\.figure$",
    ),
    Mutant(
        "timeline-event-without-name",
        "scripts/timeline.py",
        '                word(rest, 0, "an event line without its name")\n',
        "",
        "an event line without its name would end the script with a traceback while drawing",
        r"^timeline\.figure$",
    ),
    Mutant(
        "timeline-matplotlib-missing",
        "scripts/timeline.py",
        "        load_matplotlib()\n        with open(",
        "        with open(",
        "a Python without matplotlib would end the script with a traceback after reading the "
        "whole trace, instead of saying how to install it",
        r"^timeline\.figure$",
    ),
    Mutant(
        "timeline-lanes-unbounded",
        "scripts/timeline.py",
        "    if len(lanes) > MAX_LANES:",
        "    if False:",
        "a trace naming a thousand keys would end the script with matplotlib's traceback",
        r"^timeline\.figure$",
    ),
    Mutant(
        "timeline-other-key-up-ends-oldest",
        "scripts/timeline.py",
        "                    for press in open_presses:\n"
        "                        press.end = ms\n"
        "                    open_presses.clear()\n",
        "                    if open_presses:\n"
        "                        open_presses.pop(0).end = ms\n",
        "the unmarked repeats of a held unnamed key would stay down to the end of the trace",
        r"^timeline\.figure$",
    ),
]


def run(command, cwd=None, log=None, timeout=None):
    """Runs a command; gives (status, output) with standard error folded in."""
    try:
        done = subprocess.run(
            command,
            cwd=cwd,
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
            text=True,
            errors="replace",
            timeout=timeout,
        )
    except subprocess.TimeoutExpired as expired:
        out = expired.stdout or ""
        if isinstance(out, bytes):
            out = out.decode(errors="replace")
        return 124, out
    if log is not None:
        log.write(f"$ {' '.join(map(str, command))}\n{done.stdout}\n")
        log.flush()
    return done.returncode, done.stdout


def source_files():
    """The files of the working tree that git tracks or would track, relative to the root."""
    status, out = run(
        ["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"], cwd=ROOT
    )
    if status != 0:
        sys.exit(f"git ls-files failed:\n{out}")
    return [name for name in out.split("\0") if name and (ROOT / name).is_file()]


def write_if_changed(path, data):
    """Writes the bytes only when they differ, so that what is unchanged is not rebuilt; a file
    written gets a new modification time, which a restored file needs to be rebuilt too."""
    if path.is_file() and path.read_bytes() == data:
        return
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data)


def sync_copy(copy):
    names = source_files()
    for name in names:
        write_if_changed(copy / name, (ROOT / name).read_bytes())
    kept = set(names)
    for path in copy.rglob("*"):
        if path.is_file() and str(path.relative_to(copy)) not in kept:
            path.unlink()


def occurrences(mutant):
    path = ROOT / mutant.file
    if not path.is_file():
        return 0
    return path.read_text().count(mutant.old)


class Checker:
    def __init__(self, args):
        self.args = args
        self.scratch = Path(args.scratch).resolve()
        self.copy = self.scratch / "tree"
        self.build = self.scratch / "build"
        self.scratch.mkdir(parents=True, exist_ok=True)
        self.log = open(self.scratch / "mutation_check.log", "a")

    def prepare(self):
        if self.copy == ROOT or self.copy in ROOT.parents:
            sys.exit("the scratch copy must not be the working tree")
        sync_copy(self.copy)
        if not (self.build / "build.ninja").is_file():
            status, out = run(
                [
                    "cmake",
                    "-S",
                    self.copy,
                    "-B",
                    self.build,
                    "-G",
                    "Ninja",
                    "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                    "-DKIVO_BUILD_BENCHMARKS=OFF",
                ],
                log=self.log,
            )
            if status != 0:
                sys.exit(f"configuring the scratch copy failed:\n{out}")

    def build_copy(self):
        return run(["cmake", "--build", self.build], log=self.log)

    def run_tests(self, regex):
        """Gives (status, failed test names, whether any test ran)."""
        status, out = run(
            [
                "ctest",
                "--test-dir",
                self.build,
                "-R",
                regex,
                "-j",
                str(self.args.jobs),
                "--timeout",
                str(self.args.timeout),
                "--output-on-failure",
            ],
            log=self.log,
        )
        failed = re.findall(r"^\s*\d+ - (\S+)", out, re.MULTILINE)
        return status, failed, "No tests were found" not in out

    def check(self, mutant, regex):
        path = self.copy / mutant.file
        original = (ROOT / mutant.file).read_bytes()
        text = original.decode()
        found = text.count(mutant.old)
        if found != 1:
            return "ERROR", f"text found {found} times in {mutant.file}: the table is stale"
        write_if_changed(path, text.replace(mutant.old, mutant.new).encode())
        try:
            status, out = self.build_copy()
            if status != 0:
                tail = "\n".join(out.splitlines()[-15:])
                return "ERROR", f"does not build with the mistake:\n{tail}"
            status, failed, ran = self.run_tests(regex)
            if not ran:
                return "ERROR", f"no test matches {regex!r}"
            if status == 0:
                return "MISSED", "every named test passed"
            return "CAUGHT", ", ".join(failed) if failed else "ctest failed"
        finally:
            # Written anew, so newer than the mistake's object, which is then rebuilt.
            write_if_changed(path, original)


def select(names):
    if not names:
        return list(MUTANTS)
    chosen = [m for m in MUTANTS if any(fnmatch.fnmatchcase(m.name, n) for n in names)]
    unknown = [n for n in names if not any(fnmatch.fnmatchcase(m.name, n) for m in MUTANTS)]
    if unknown:
        sys.exit(f"no mistake is named {', '.join(unknown)} (--list shows them)")
    return chosen


def main():
    parser = argparse.ArgumentParser(
        description=__doc__.split("\n\n")[0],
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    parser.add_argument("names", nargs="*", help="rows to run, by name or shell pattern")
    parser.add_argument("--list", action="store_true", help="print the table and stop")
    parser.add_argument(
        "--verify-table", action="store_true", help="only check that every text is found once"
    )
    parser.add_argument("--tests", help="a ctest regex to run instead of each row's own")
    parser.add_argument(
        "--scratch", default=str(ROOT / "build" / "mutation"), help="the scratch folder"
    )
    parser.add_argument("--jobs", type=int, default=2, help="tests run at once (ctest -j)")
    parser.add_argument("--timeout", type=int, default=900, help="seconds a test may take")
    parser.add_argument(
        "--no-baseline", action="store_true", help="skip running the tests without a mistake"
    )
    args = parser.parse_args()
    mutants = select(args.names)

    if args.list:
        for m in mutants:
            print(f"{m.name}\n  {m.file}: {m.why}\n  tests: {m.tests}")
        return 0
    stale = [(m, occurrences(m)) for m in mutants if occurrences(m) != 1]
    for m, found in stale:
        print(f"ERROR {m.name}: text found {found} times in {m.file}: the table is stale")
    if args.verify_table:
        print(f"{len(mutants) - len(stale)} of {len(mutants)} rows found exactly once")
        return 1 if stale else 0

    checker = Checker(args)
    checker.prepare()
    status, out = checker.build_copy()
    if status != 0:
        sys.exit(f"the scratch copy does not build without a mistake:\n{out[-3000:]}")
    regexes = {m.name: args.tests or m.tests for m in mutants}
    if not args.no_baseline:
        # Plain alternatives: ctest's regular expressions allow only a few groups.
        union = "|".join(sorted(set(regexes.values())))
        started = time.monotonic()
        status, failed, ran = checker.run_tests(union)
        print(f"baseline: the named tests without a mistake, {time.monotonic() - started:.0f} s")
        if not ran:
            sys.exit(f"no test matches {union!r}")
        if status != 0:
            sys.exit(f"tests fail without any mistake: {', '.join(failed) or 'see the log'}")

    results = []
    for m in mutants:
        started = time.monotonic()
        verdict, detail = checker.check(m, regexes[m.name])
        seconds = time.monotonic() - started
        results.append((m, verdict, detail))
        print(f"{verdict:6} {m.name} ({seconds:.0f} s): {detail}", flush=True)

    caught = sum(1 for _, verdict, _ in results if verdict == "CAUGHT")
    print(f"\n{caught} of {len(results)} mistakes caught")
    for m, verdict, detail in results:
        if verdict != "CAUGHT":
            print(f"  {verdict} {m.name}: {m.file}: {m.why}\n    {detail}")
    print(f"log: {checker.scratch / 'mutation_check.log'}")
    return 0 if caught == len(results) else 1


if __name__ == "__main__":
    sys.exit(main())
