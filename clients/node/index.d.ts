// The client's API (index.js); the lines themselves are the generated types of protocol.d.ts.
import { EventEmitter } from 'node:events';
import type {
  AxCaptureReply,
  AxCaptureSuccess,
  AxReplaceReply,
  ControlLine,
  ForegroundDisplayReply,
  HealthReply,
  LinesOf,
  PermissionsReply,
  ReadyEvent,
  WatcherEvent,
} from './protocol.js';

export * from './protocol.js';

export declare const PROTOCOL: 1;

export type HelperErrorKind = 'spawn' | 'failed' | 'timeout' | 'protocol';

/** A run that failed: see `kind`. A failure reply ({"ok":false,...}) is never one. */
export declare class HelperError extends Error {
  readonly name: 'HelperError';
  readonly kind: HelperErrorKind;
  readonly command: keyof LinesOf;
  /** The helper's exit status; null when it never ran or was ended by a signal. */
  readonly status: number | null;
  readonly signal: NodeJS.Signals | null;
  /** Everything the helper wrote on standard error (its error text and a line feed). */
  readonly stderr: string;
  /** The offending output, for kind 'protocol'. */
  readonly line?: string;
}

export interface CallOptions {
  /** This call's time limit, instead of the client's. */
  timeoutMs?: number;
}

export interface ClientOptions {
  /** The kivo-native executable; resolved against the current folder, never looked up on the PATH. */
  helper: string;
  /** The helper's whole environment; the parent's own when absent. */
  env?: NodeJS.ProcessEnv;
  /** The time limit of each one-shot call, and of a watcher's wait for its ready line. 10 s. */
  timeoutMs?: number;
  /** The schema to check lines against; protocol/kivo-native.schema.json of this repository. */
  schema?: object;
  /** 'allow' accepts members a later helper of protocol 1 may add; 'refuse' (the default) does not. */
  extraMembers?: 'allow' | 'refuse';
}

export interface WatchOptions {
  /** A gesture text, such as 'double:Control+KeyK' or 'hold:Space'. */
  invoke?: string;
  modes?: string;
  /** How long to wait for the ready line. */
  timeoutMs?: number;
}

export interface WatcherExit {
  status: number | null;
  signal: NodeJS.Signals | null;
  stderr: string;
  /** Set when the watcher did not start, gave no ready line in time or broke the protocol (also
   *  emitted as 'error' when the parent listens for it). */
  error: HelperError | null;
}

export interface WatcherEvents {
  ready: [ReadyEvent];
  event: [WatcherEvent];
  error: [HelperError];
  exit: [WatcherExit];
}

export declare class Watcher extends EventEmitter {
  on<E extends keyof WatcherEvents>(event: E, listener: (...args: WatcherEvents[E]) => void): this;
  once<E extends keyof WatcherEvents>(event: E, listener: (...args: WatcherEvents[E]) => void): this;
  off<E extends keyof WatcherEvents>(event: E, listener: (...args: WatcherEvents[E]) => void): this;
  /** The ready line; rejects with the HelperError when the watcher does not start. */
  readonly ready: Promise<ReadyEvent>;
  /** Resolves once the watcher has ended, with its status. */
  readonly exited: Promise<WatcherExit>;
  /** Writes one control line; false once the watcher no longer reads them. */
  control(line: ControlLine): boolean;
  pickerOn(): boolean;
  pickerOff(): boolean;
  /** Writes quit and closes the watcher's standard input: it ends with status 0. */
  quit(): boolean;
  kill(signal?: NodeJS.Signals): boolean;
}

export interface Client {
  readonly helper: string;
  health(options?: CallOptions): Promise<HealthReply>;
  permissions(options?: CallOptions & { request?: 'accessibility' | 'inputMonitoring' }): Promise<PermissionsReply>;
  capture(options?: CallOptions): Promise<AxCaptureReply>;
  /** `kind`: 'selection' compares and writes the selection; anything else, or none, the whole text. */
  replace(
    expected: string,
    replacement: string,
    options?: CallOptions & { kind?: AxCaptureSuccess['kind'] },
  ): Promise<AxReplaceReply>;
  /** Its failures are failed runs: a HelperError of kind 'failed' with the text in `stderr`. */
  foregroundDisplay(options?: CallOptions): Promise<ForegroundDisplayReply>;
  watch(options: WatchOptions): Watcher;
}

export declare function createClient(options: ClientOptions): Client;
