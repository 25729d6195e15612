// Runs the kivo-native helper for a Node.js parent (Node 18 or later, no package of its own): one
// function per command, each a run of the helper whose one reply line is checked against the
// protocol's schema, and a watcher session as an object that emits its events.
//
// Two roads for failure, as the helper has them: a failure reply ({"ok":false,...} with status 0)
// is a value the promise resolves to; a run that failed (status 1 with a text on standard error,
// a helper that could not be started, was killed, took too long, or wrote what the protocol does
// not allow) rejects with a HelperError.

import { spawn } from 'node:child_process';
import { EventEmitter } from 'node:events';
import { readFileSync } from 'node:fs';
import { resolve as resolvePath } from 'node:path';
import { compileSchema } from './validate.js';

export const PROTOCOL = 1;
const DEFAULT_SCHEMA = new URL('../../protocol/kivo-native.schema.json', import.meta.url);
const DEFAULT_TIMEOUT_MS = 10_000;
// A capture holds at most 2,000,000 UTF-16 units, up to 12 MB once escaped.
const LONGEST_REPLY_BYTES = 32 * 1024 * 1024;
const CONTROL_LINES = new Set(['quit', 'picker:on', 'picker:off']);
const REQUESTS = new Set(['accessibility', 'inputMonitoring']);

export class HelperError extends Error {
  // kind: 'spawn' (could not be started), 'failed' (ended with a status other than 0, or by a
  // signal), 'timeout' (killed after the call's time), 'protocol' (wrote a line the protocol does
  // not allow). status and signal are the helper's, when it ran; stderr is its standard error.
  constructor(kind, message, { command, status = null, signal = null, stderr = '', line, cause } = {}) {
    super(message, cause === undefined ? undefined : { cause });
    this.name = 'HelperError';
    this.kind = kind;
    this.command = command;
    this.status = status;
    this.signal = signal;
    this.stderr = stderr;
    if (line !== undefined) this.line = line;
  }
}

const utf8 = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });

// The parsed line, or a reason why it is not one line of this command.
function readLine(check, command, bytes) {
  let text;
  try {
    text = utf8.decode(bytes);
  } catch {
    return { wrong: 'is not UTF-8' };
  }
  // JSON.parse passes over blanks around the value, a carriage return among them.
  if (/^\s|\s$/.test(text)) return { wrong: 'has white space around its JSON value' };
  let value;
  try {
    value = JSON.parse(text);
  } catch (error) {
    return { wrong: `is not JSON (${error.message})` };
  }
  const wrong = check(command, value);
  return wrong ? { wrong: `does not match the protocol: ${wrong}` } : { value };
}

// A client of the helper at `helper`: the parent names the executable (relative to the current
// folder when not absolute); it is never looked for on the PATH. `env` is the helper's whole
// environment (the parent's own when absent); `timeoutMs` bounds each one-shot call, and a
// watcher's wait for its ready line. `extraMembers: 'allow'` accepts members that a later helper
// of the same protocol may add; 'refuse' (the default) holds every line to this schema exactly.
export function createClient({ helper, env, timeoutMs = DEFAULT_TIMEOUT_MS, schema, extraMembers = 'refuse' } = {}) {
  if (typeof helper !== 'string' || helper === '') {
    throw new TypeError('createClient needs the path of the kivo-native executable as `helper`');
  }
  const executable = resolvePath(helper);
  const validator = compileSchema(
    schema ?? JSON.parse(readFileSync(DEFAULT_SCHEMA, 'utf8')),
    { extraMembers },
  );
  const check = (command, value) => validator.mismatch(value, `#/$defs/commands/$defs/${command}`);
  const start = (args, stdio) => spawn(executable, args, { env: env ?? process.env, stdio });

  function run(command, args = [], input = '', options = {}) {
    const limit = options.timeoutMs ?? timeoutMs;
    return new Promise((resolve, reject) => {
      const child = start([command, ...args], ['pipe', 'pipe', 'pipe']);
      const out = [];
      const err = [];
      let outBytes = 0;
      let failure = null;
      const stop = (error) => {
        failure ??= error;
        child.kill('SIGKILL');
      };
      const timer = setTimeout(
        () => stop(new HelperError('timeout', `${command} gave no answer within ${limit} ms`, { command })),
        limit,
      );
      child.on('error', (error) => {
        failure ??= new HelperError('spawn', `cannot run ${executable}: ${error.message}`, { command, cause: error });
      });
      child.stdout.on('data', (chunk) => {
        outBytes += chunk.length;
        if (outBytes > LONGEST_REPLY_BYTES) {
          stop(new HelperError('protocol', `${command} wrote more than ${LONGEST_REPLY_BYTES} bytes`, { command }));
        } else {
          out.push(chunk);
        }
      });
      child.stderr.on('data', (chunk) => err.push(chunk));
      // A helper that ends before reading its input closes the pipe; its status says why.
      child.stdin.on('error', () => {});
      child.stdin.end(input);
      child.on('close', (status, signal) => {
        clearTimeout(timer);
        const stderr = Buffer.concat(err).toString('utf8');
        if (failure) {
          Object.assign(failure, { stderr, status: failure.kind === 'spawn' ? null : status, signal });
          reject(failure);
          return;
        }
        if (status !== 0) {
          const why = signal ? `was ended by ${signal}` : `failed with status ${status}`;
          const text = stderr.replace(/\n$/, '');
          reject(new HelperError('failed', `${command} ${why}${text ? `: ${text}` : ''}`, { command, status, signal, stderr }));
          return;
        }
        const bytes = Buffer.concat(out);
        const protocolError = (what) =>
          new HelperError('protocol', `the reply of ${command} ${what}`, {
            command, status, stderr, line: bytes.toString('utf8'),
          });
        if (bytes.length === 0 || bytes.indexOf(0x0a) !== bytes.length - 1) {
          reject(protocolError('is not one line ended by a line feed'));
          return;
        }
        const { value, wrong } = readLine(check, command, bytes.subarray(0, -1));
        if (wrong) reject(protocolError(wrong));
        else resolve(value);
      });
    });
  }

  return {
    helper: executable,
    health: (options) => run('health', [], '', options),
    permissions({ request, ...options } = {}) {
      if (request !== undefined && !REQUESTS.has(request)) {
        return Promise.reject(new TypeError(`request is 'accessibility' or 'inputMonitoring', not ${request}`));
      }
      return run('permissions', request === undefined ? [] : [`--request=${request}`], '', options);
    },
    capture: (options) => run('ax-capture', [], '', options),
    // `kind` as the capture gave it; 'selection' compares and writes the selection, anything else
    // (or none) the field's whole text. The helper splits its input at the first NUL, so an
    // expected text that holds one could never match: it is refused here.
    replace(expected, replacement, { kind, ...options } = {}) {
      if (typeof expected !== 'string' || typeof replacement !== 'string') {
        return Promise.reject(new TypeError('replace takes the expected text and the replacement as strings'));
      }
      if (expected.includes('\0')) {
        return Promise.reject(new TypeError('an expected text that holds U+0000 cannot be replaced'));
      }
      return run('ax-replace', kind === undefined ? [] : [`--kind=${kind}`], `${expected}\0${replacement}`, options);
    },
    foregroundDisplay: (options) => run('foreground-display', [], '', options),
    watch({ invoke, modes, timeoutMs: readyTimeoutMs = timeoutMs } = {}) {
      const args = [];
      if (invoke !== undefined) args.push(`--invoke=${invoke}`);
      if (modes !== undefined) args.push(`--modes=${modes}`);
      return new Watcher(start(['watch-shortcut', ...args], ['pipe', 'pipe', 'pipe']), executable, check, readyTimeoutMs);
    },
  };
}

// A running watcher. Events: 'ready' and 'event' (every event line, the ready line included, as
// the schema's WatcherEvent), 'error' (a HelperError: it could not start, gave no ready line in
// time, or wrote a line the protocol does not allow; the watcher is then killed; emitted only to
// a listener, so that a parent without one is not thrown at), and 'exit'
// ({status, signal, stderr, error}) once, last. `ready` and `exited` are the same as promises.
class Watcher extends EventEmitter {
  constructor(child, executable, check, readyTimeoutMs) {
    super();
    this.child = child;
    this.failure = null;
    let stderr = '';
    let readyResolve;
    let readyReject;
    this.ready = new Promise((resolve, reject) => {
      readyResolve = resolve;
      readyReject = reject;
    });
    this.ready.catch(() => {}); // rejections also go to `exited` and to 'error'
    const command = 'watch-shortcut';
    const fail = (error) => {
      if (this.failure) return;
      this.failure = error;
      readyReject(error);
      if (this.listenerCount('error') > 0) this.emit('error', error);
      child.kill('SIGKILL');
    };
    const timer = setTimeout(
      () => fail(new HelperError('timeout', `the watcher wrote no ready line within ${readyTimeoutMs} ms`, { command })),
      readyTimeoutMs,
    );
    child.on('error', (error) =>
      fail(new HelperError('spawn', `cannot run ${executable}: ${error.message}`, { command, cause: error })),
    );
    child.stdin.on('error', () => {});
    child.stderr.setEncoding('utf8').on('data', (chunk) => (stderr += chunk));
    let lines = 0;
    const take = (bytes) => {
      if (this.failure) return;
      const { value, wrong } = readLine(check, command, bytes);
      if (wrong || (lines++ === 0) !== (value.event === 'ready')) {
        const why = wrong ?? 'is out of order (the ready line comes first, once)';
        fail(new HelperError('protocol', `a line of the watcher ${why}`, { command, line: bytes.toString('utf8') }));
        return;
      }
      if (value.event === 'ready') {
        clearTimeout(timer);
        readyResolve(value);
        this.emit('ready', value);
      }
      this.emit('event', value);
    };
    // Split at line feeds alone, on the bytes: a carriage return or bytes that are not UTF-8 are
    // faults the line's check sees, not something to mend on the way.
    let pending = Buffer.alloc(0);
    child.stdout.on('data', (chunk) => {
      pending = Buffer.concat([pending, chunk]);
      for (let end = pending.indexOf(0x0a); end !== -1; end = pending.indexOf(0x0a)) {
        take(pending.subarray(0, end));
        pending = pending.subarray(end + 1);
      }
    });
    child.stdout.on('end', () => {
      if (pending.length > 0 && !this.failure) {
        fail(new HelperError('protocol', 'the watcher ended with a line without its line feed', {
          command, line: pending.toString('utf8'),
        }));
      }
    });
    this.exited = new Promise((resolve) => {
      child.on('close', (status, signal) => {
        clearTimeout(timer);
        if (this.failure) {
          Object.assign(this.failure, { stderr, status, signal });
        } else if (lines === 0) {
          const text = stderr.replace(/\n$/, '');
          fail(new HelperError('failed', `the watcher did not start${text ? `: ${text}` : ''}`, { command, status, signal, stderr }));
        }
        const exit = { status, signal, stderr, error: this.failure };
        this.emit('exit', exit);
        resolve(exit);
      });
    });
  }

  // Writes one control line; false once the watcher no longer reads them.
  control(line) {
    if (!CONTROL_LINES.has(line)) throw new TypeError(`${line} is not a control line`);
    if (!this.child.stdin.writable) return false;
    this.child.stdin.write(`${line}\n`);
    return true;
  }

  pickerOn() {
    return this.control('picker:on');
  }

  pickerOff() {
    return this.control('picker:off');
  }

  // Asks the watcher to stop; it ends with status 0. `exited` tells when.
  quit() {
    const sent = this.control('quit');
    this.child.stdin.end();
    return sent;
  }

  kill(signal = 'SIGTERM') {
    return this.child.kill(signal);
  }
}
