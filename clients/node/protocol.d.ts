// Generated from protocol/kivo-native.schema.json by clients/node/tools/generate-types.mjs
// (json-schema-to-typescript, then ControlLine and LinesOf). Do not edit: run
// `npm run types` in clients/node after changing the schema.

/**
 * Protocol 1 of kivo-native: every line the helper writes on standard output. A one-shot command writes at most one reply line; watch-shortcut writes a sequence of event lines, the ready event first. Each line is one compact JSON object (no blank between tokens; blanks occur only inside strings), encoded as UTF-8 without a byte order mark and ended by one line feed (0x0A, never a carriage return). Members always appear in one fixed order, the order in which `properties` lists them in each definition; each description repeats it. Strings escape only the double quote, the backslash and the control characters U+0000 to U+001F (\n, \r, \t, and \u00XX with lowercase hexadecimal digits for the others); every other character, U+2028 and U+2029 included, is its own UTF-8 bytes, so a text holding line breaks still takes exactly one line. A failed run is not a line: it writes its error text and a line feed to standard error and exits with status 1. The lines of each command that writes any are one definition (watch-shortcut's are WatcherEvent); `$defs/commands/$defs` maps each such command word to it, so that `#/$defs/commands/$defs/ax-capture` is the schema of ax-capture's lines. The root lists exactly those definitions, and a command that the map does not name writes nothing on standard output. What the parent writes to the watcher's standard input is ControlLine. This schema describes exactly what this version writes (no other members); see docs/protocol.md for what a later version may add without changing the protocol number.
 */
export type KivoNativeLine =
  HealthReply | PermissionsReply | AxCaptureReply | AxReplaceReply | ForegroundDisplayReply | WatcherEvent;
/**
 * The protocol number. A parent that understands protocol 1 refuses a helper that announces another number.
 */
export type Protocol = 1;
/**
 * Reply of `kivo-native ax-capture`, always with exit status 0: `ok` tells success from failure.
 */
export type AxCaptureReply = AxCaptureSuccess | AxCaptureFailure;
/**
 * Why the operation failed: free text, passed on unchanged. Technical reasons are short English phrases in lower case; reasons meant for the end user are Chinese sentences ending in '。', ready to be shown. New reasons may appear without a change of the protocol number, so a parent must not treat this as a closed set.
 */
export type Reason = string;
/**
 * Reply of `kivo-native ax-replace`, once standard input (expected text, one NUL byte, replacement) has been read to its end; exit status 0: `ok` tells success from failure. Input that cannot be read (not UTF-8) is a failed run instead: standard error and exit status 1.
 */
export type AxReplaceReply = AxReplaceSuccess | AxReplaceFailure;
/**
 * One line written by `kivo-native watch-shortcut`: the ready event first, then the events, each flushed at once, until the watcher stops. `event` tells them apart. The watcher also ends by itself, after writing every line it has, with exit status 1 and a text on standard error: `Accessibility permission was withdrawn` when the user takes that permission away while it runs (within two seconds), or the failure that ended it (`Cannot allocate memory (os error 12)` and the like); the parent may then ask for the permission again and start a new watcher.
 */
export type WatcherEvent = ReadyEvent | InvokeEvent | ModesEvent | SelectEvent | CancelEvent | PointerEvent;

/**
 * Reply of `kivo-native health`, for example {"ok":true,"protocol":1,"version":"0.2.0","platform":"macos"}. Members in this order: ok, protocol, version, platform.
 */
export interface HealthReply {
  ok: true;
  protocol: Protocol;
  /**
   * The helper's release, three decimal numbers joined by dots. It may change without a change of the protocol number.
   */
  version: string;
  platform: "macos";
}
/**
 * Reply of `kivo-native permissions`, with or without --request=accessibility or --request=inputMonitoring: whether the helper holds each permission now, read after the request, if any, was made. It never fails and has no `ok` member. Members in this order: accessibility, inputMonitoring.
 */
export interface PermissionsReply {
  accessibility: boolean;
  inputMonitoring: boolean;
}
/**
 * The captured text of the focused field of the frontmost application. Members in this order: ok, kind, pid, text.
 */
export interface AxCaptureSuccess {
  ok: true;
  /**
   * `selection`: the selected text; `full-text`: the field's whole text, since nothing was selected. Pass it on as --kind= to ax-replace.
   */
  kind: "selection" | "full-text";
  /**
   * The frontmost application's process identifier, or 0 when it could not be determined a second time.
   */
  pid: number;
  /**
   * The text exactly as read, never trimmed; may hold line breaks and any Unicode character.
   */
  text: string;
}
/**
 * Nothing was captured. Members in this order: ok, reason, bundleId (present only while the frontmost application has a bundle identifier).
 */
export interface AxCaptureFailure {
  ok: false;
  reason: Reason;
  /**
   * The bundle identifier of the application in front when the capture failed, as the system gives it.
   */
  bundleId?: string;
}
/**
 * The replacement was written. Members in this order: ok, textAfter.
 */
export interface AxReplaceSuccess {
  ok: true;
  /**
   * The field's whole text after the write, read back once; empty when it could not be read back.
   */
  textAfter: string;
}
/**
 * The field was not written, or refused the write. Never carries bundleId. Members in this order: ok, reason.
 */
export interface AxReplaceFailure {
  ok: false;
  reason: Reason;
}
/**
 * Reply of `kivo-native foreground-display`: where the frontmost application's window lies. Its failures are failed runs (standard error, exit status 1), never replies, so it has no `ok` member. Members in this order: app, coordinateSpace, bounds.
 */
export interface ForegroundDisplayReply {
  /**
   * The frontmost application's bundle identifier when it is 1 to 128 ASCII letters, digits, '.', '-' or '_'; otherwise null.
   */
  app: string | null;
  /**
   * Points of the global display space: origin at the top-left corner of the main display, y growing downwards.
   */
  coordinateSpace: "dip";
  bounds: WindowBounds;
}
/**
 * The window's top-left corner and size, passed on from the system unrounded. Numbers are written in positional notation with the fewest digits that read back as the same double, never with an exponent, and without a fraction part when integral (1024, -25, 1440.5, -0); every one reads back exactly with JSON.parse. They are always finite and the size is positive: the helper takes no window whose geometry is not (it then reports another window or fails), so NaN and infinities, which JSON cannot hold, never occur. Members in this order: x, y, width, height.
 */
export interface WindowBounds {
  /**
   * Negative on a display left of the main display.
   */
  x: number;
  /**
   * Negative on a display above the main display.
   */
  y: number;
  width: number;
  height: number;
}
/**
 * Written once, first, when the watcher has started: {"event":"ready","protocol":1,"editorHistory":false}. Members in this order: event, protocol, editorHistory.
 */
export interface ReadyEvent {
  event: "ready";
  protocol: Protocol;
  /**
   * Always false in this version.
   */
  editorHistory: boolean;
}
/**
 * The gesture of --invoke= fired (a double press, or a hold): {"event":"invoke"}. When one gesture has both roles, this line comes before the modes line. Members in this order: event.
 */
export interface InvokeEvent {
  event: "invoke";
}
/**
 * The gesture of --modes= fired: {"event":"modes"}. Members in this order: event.
 */
export interface ModesEvent {
  event: "modes";
}
/**
 * While the picker is on, a digit key 1 to 9 went down: {"event":"select","number":2}. The key was swallowed. Members in this order: event, number.
 */
export interface SelectEvent {
  event: "select";
  number: number;
}
/**
 * While the picker is on, Escape or a key that is no configured gesture went down: {"event":"cancel"}. Members in this order: event.
 */
export interface CancelEvent {
  event: "cancel";
}
/**
 * While the picker is on, a mouse button went down: {"event":"pointer"}. Members in this order: event.
 */
export interface PointerEvent {
  event: "pointer";
}
/**
 * What the parent writes to the watcher's standard input: one of these words per line, ended by a line feed (a carriage return before it is allowed). White space around the word is ignored; the match is exact and case-sensitive; any other line is ignored without a reply. The picker stays as last set until the next picker line; the watcher never turns it off by itself. `quit`, closing standard input, or a line that is not UTF-8 stops the watcher, which then exits with status 0 (unless it had already begun to end with status 1, see WatcherEvent); lines after `quit` are not read. A standard input the parent made non-blocking is waited on like any other. Control lines are not JSON.
 */
export type ControlLine = "quit" | "picker:on" | "picker:off";
/**
 * Not a line: the schema of each command's lines by its command word, for a parent that validates the lines of one command (a line held to the union of every shape would pass with another command's reply). As types: the lines each command writes, by its word.
 */
export interface LinesOf {
  "health": HealthReply;
  "permissions": PermissionsReply;
  "ax-capture": AxCaptureReply;
  "ax-replace": AxReplaceReply;
  "foreground-display": ForegroundDisplayReply;
  "watch-shortcut": WatcherEvent;
}
