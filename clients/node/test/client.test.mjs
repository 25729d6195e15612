// The client against the built helper on the simulated desktop, and against small stand-ins for a
// helper that is missing, dies, hangs or writes what the protocol does not allow.
//
//   KIVO_NATIVE=build/default/kivo-native node --test clients/node/test/
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createClient, HelperError } from '../index.js';
import { compileSchema } from '../validate.js';
import {
  BINARY, CONTROL, PATIENCE_MS, desktop, fieldScenario, press, scratchFile, userInput,
} from '../../../tests/node/desktop.mjs';

const client = (env, options = {}) => createClient({ helper: BINARY, env, timeoutMs: PATIENCE_MS, ...options });
const TEST_TIMEOUT_MS = 4 * PATIENCE_MS;

// A stand-in helper: a shell script with this body.
function standIn(body) {
  const path = scratchFile('helper.sh');
  fs.writeFileSync(path, `#!/bin/sh\n${body}\n`, { mode: 0o755 });
  return path;
}

test('health, permissions and foreground-display give their typed replies', async () => {
  const demo = desktop(null);
  assert.deepEqual(await client(demo.env).health(), { ok: true, protocol: 1, version: '0.2.0', platform: 'macos' });
  assert.deepEqual(await client(demo.env).foregroundDisplay(), {
    app: 'com.example.notes',
    coordinateSpace: 'dip',
    bounds: { x: 80, y: 60, width: 1024, height: 768 },
  });

  const partly = desktop({ permissions: { accessibility: false, inputMonitoring: true } });
  assert.deepEqual(await client(partly.env).permissions({ request: 'accessibility' }), {
    accessibility: false,
    inputMonitoring: true,
  });
  assert.deepEqual(partly.report().prompts, ['accessibility']);
  await assert.rejects(client(partly.env).permissions({ request: 'Accessibility' }), TypeError);
});

test('a capture and a guarded replace carry emoji, CJK, quotes and line breaks; a stale replace writes nothing', async () => {
  const before = 'Notes: ';
  const selected = 'Grüße 😀 漢字 "quoted" \\ back/slash\nline two\r\n\tend\u2028';
  const rest = ' (fin)';
  const replacement = '替换 🎉 "new"\nnext line\u0000and a NUL';
  const field = desktop(fieldScenario({ value: before + selected + rest, selection: [before.length, selected.length] }));
  const kivo = client(field.env);

  const captured = await kivo.capture();
  assert.deepEqual(captured, { ok: true, kind: 'selection', pid: 4242, text: selected });
  const replaced = await kivo.replace(captured.text, replacement, { kind: captured.kind });
  assert.deepEqual(replaced, { ok: true, textAfter: before + replacement + rest });

  // The field no longer holds what was captured: a failure reply, and the field as it was.
  assert.deepEqual(await kivo.replace(captured.text, 'never written', { kind: captured.kind }), {
    ok: false,
    reason: 'the original text changed before writeback',
  });
  assert.equal(field.scenario().elements.field.text.value, before + replacement + rest);
});

test('a full-text capture is replaced whole, and an expected text holding U+0000 is refused before any run', async () => {
  const field = desktop(fieldScenario({ value: '  draft  ' }));
  const kivo = client(field.env);
  const captured = await kivo.capture();
  assert.deepEqual(captured, { ok: true, kind: 'full-text', pid: 4242, text: '  draft  ' });
  assert.deepEqual(await kivo.replace(captured.text, 'final', { kind: captured.kind }), { ok: true, textAfter: 'final' });

  const calls = () => field.report().calls.length;
  const before = calls();
  await assert.rejects(kivo.replace('a\0b', 'c'), { name: 'TypeError', message: /U\+0000/ });
  assert.equal(calls(), before, 'the helper did not run');
});

test('a capture of 2,000,000 UTF-16 units arrives whole', async () => {
  const piece = '😀漢"\n'; // 5 units: a surrogate pair, a CJK character, a quote, a line break
  const count = 400_000;
  const captured = await client(desktop(fieldScenario({ value: { repeat: [piece, count] } })).env).capture();
  assert.equal(captured.kind, 'full-text');
  assert.ok(captured.text === piece.repeat(count), 'the text arrives unchanged');
});

test('failure replies are values; failed runs, missing, dying, hanging and lying helpers are HelperErrors', async () => {
  // Replies with ok:false, with and without the bundle identifier.
  const untrusted = desktop(fieldScenario({ value: 'x' }, { permissions: { accessibility: false, inputMonitoring: true } }));
  assert.deepEqual(await client(untrusted.env).capture(), {
    ok: false,
    reason: 'accessibility not granted',
    bundleId: 'com.example.notes',
  });
  assert.deepEqual(await client(untrusted.env).replace('x', 'y'), { ok: false, reason: 'accessibility not granted' });

  const failed = [
    {
      name: 'a failed run: status 1 and its text',
      call: () => client(desktop({ frontmost: [] }).env).foregroundDisplay(),
      error: { kind: 'failed', status: 1, signal: null, stderr: '无法确认前台应用。\n', message: /无法确认前台应用。$/ },
    },
    {
      name: 'a refused command',
      call: () => createClient({ helper: standIn(`exec "${BINARY}" capture`) }).health(),
      error: { kind: 'failed', status: 1, stderr: 'capture is only available on Windows\n' },
    },
    {
      name: 'a helper that does not exist',
      call: () => createClient({ helper: scratchFile('no-such-helper') }).health(),
      error: { kind: 'spawn', status: null, message: /ENOENT/ },
    },
    {
      name: 'a helper that dies',
      call: () => createClient({ helper: standIn('kill -KILL $$') }).capture(),
      error: { kind: 'failed', status: null, signal: 'SIGKILL', message: /ended by SIGKILL/ },
    },
    {
      name: 'a helper that never answers',
      call: () => createClient({ helper: standIn('exec sleep 30'), timeoutMs: 200 }).health(),
      error: { kind: 'timeout', signal: 'SIGKILL', message: /within 200 ms/ },
    },
    {
      name: 'a reply of another command',
      call: () => createClient({ helper: standIn(`echo '{"accessibility":true,"inputMonitoring":true}'`) }).health(),
      error: { kind: 'protocol', line: '{"accessibility":true,"inputMonitoring":true}\n', message: /does not match the protocol/ },
    },
    {
      name: 'two lines',
      call: () => createClient({ helper: standIn(`echo '{"ok":true,"textAfter":""}'; echo '{"ok":true,"textAfter":""}'`) }).replace('a', 'b'),
      error: { kind: 'protocol', message: /not one line/ },
    },
    {
      name: 'no line',
      call: () => createClient({ helper: standIn('true') }).foregroundDisplay(),
      error: { kind: 'protocol', message: /not one line/ },
    },
    {
      name: 'a line that is not JSON',
      call: () => createClient({ helper: standIn(`echo '{"ok":tru'`) }).capture(),
      error: { kind: 'protocol', message: /not JSON/ },
    },
  ];
  for (const { name, call, error } of failed) {
    await assert.rejects(call(), (thrown) => {
      assert.ok(thrown instanceof HelperError, `${name}: a HelperError`);
      for (const [member, expected] of Object.entries(error)) {
        if (expected instanceof RegExp) assert.match(thrown[member], expected, `${name}: ${member}`);
        else assert.deepEqual(thrown[member], expected, `${name}: ${member}`);
      }
      return true;
    });
  }
});

test('a later helper\'s extra members pass only when the client allows them', async () => {
  const helper = standIn(`echo '{"ok":true,"protocol":1,"version":"0.3.0","platform":"macos","arch":"arm64"}'`);
  await assert.rejects(createClient({ helper }).health(), { kind: 'protocol', message: /arch/ });
  assert.equal((await createClient({ helper, extraMembers: 'allow' }).health()).version, '0.3.0');
});

test('the validator refuses a schema with a keyword it does not know, rather than passing over it', () => {
  for (const schema of [{ minLength: 1 }, { properties: { a: { format: 'email' } } }, { additionalProperties: {} }]) {
    assert.throws(() => compileSchema(schema), /not supported/, JSON.stringify(schema));
  }
});

// Watchers that a failed test left running are killed at the end.
const watchers = [];
after(() => watchers.forEach((watcher) => watcher.kill('SIGKILL')));
function watch(env, options) {
  const watcher = client(env).watch(options);
  watchers.push(watcher);
  const events = [];
  const waiting = [];
  watcher.on('event', (event) => (waiting.length > 0 ? waiting.shift()(event) : events.push(event)));
  // The next event, or null if none came within the time.
  watcher.next = (timeoutMs = PATIENCE_MS) =>
    events.length > 0
      ? Promise.resolve(events.shift())
      : new Promise((resolve) => {
          const timer = setTimeout(() => {
            waiting.splice(waiting.indexOf(done), 1);
            resolve(null);
          }, timeoutMs);
          const done = (event) => {
            clearTimeout(timer);
            resolve(event);
          };
          waiting.push(done);
        });
  watcher.pending = events;
  return watcher;
}

const READY = { event: 'ready', protocol: 1, editorHistory: false };

test('a watcher session: a double press invokes, the picker selects and is hidden, a hold gives modes, quit ends it with 0', {
  timeout: TEST_TIMEOUT_MS,
}, async () => {
  const input = await userInput();
  const field = desktop(null, input.env);
  const watcher = watch(field.env, { invoke: 'double:Control+KeyK', modes: 'hold:Space' });
  try {
    assert.deepEqual(await watcher.ready, READY);
    assert.deepEqual(await watcher.next(), READY);

    await input.write(press('KeyK', CONTROL).repeat(2));
    assert.deepEqual(await watcher.next(), { event: 'invoke' });

    // Until the watcher has read picker:on, a digit passes as an ordinary key and writes nothing.
    assert.equal(watcher.pickerOn(), true);
    let event = null;
    const deadline = Date.now() + PATIENCE_MS;
    while (event === null) {
      assert.ok(Date.now() < deadline, 'picker:on was not obeyed in time');
      await input.write(press('Digit2'));
      event = await watcher.next(50);
    }
    assert.deepEqual(event, { event: 'select', number: 2 });
    watcher.pickerOff();

    await input.write('@0 keydown 49\n');
    // Digits typed while picker:on was on its way may have selected more than once.
    do event = await watcher.next();
    while (event?.event === 'select');
    assert.deepEqual(event, { event: 'modes' });
    await input.write('@0 keyup 49\n');

    const exits = [];
    watcher.on('exit', (exit) => exits.push(exit));
    assert.equal(watcher.quit(), true);
    const exit = await watcher.exited;
    assert.deepEqual(exit, { status: 0, signal: null, stderr: '', error: null });
    assert.deepEqual(exits, [exit]);
    assert.deepEqual(watcher.pending, [], 'nothing after the last event');
    assert.equal(watcher.control('picker:on'), false, 'no control line once it has ended');
  } finally {
    await input.close();
  }
});

test('a watcher that cannot start, loses its permission or is killed ends with its status', {
  timeout: TEST_TIMEOUT_MS,
}, async () => {
  const untrusted = desktop({ permissions: { accessibility: false, inputMonitoring: true } });
  const refused = watch(untrusted.env, { invoke: 'double:Control+KeyK' });
  const errors = [];
  refused.on('error', (error) => errors.push(error));
  await assert.rejects(refused.ready, { kind: 'failed', status: 1, stderr: 'Accessibility permission is required\n' });
  const refusedExit = await refused.exited;
  assert.equal(refusedExit.status, 1);
  assert.deepEqual(errors, [refusedExit.error]);

  await assert.rejects(watch(desktop(null).env, { invoke: 'double:Ctrl+Escape' }).ready, {
    kind: 'failed',
    stderr: 'unsupported key: Escape\n',
  });

  const input = await userInput();
  try {
    const withdrawn = watch(desktop(null, input.env).env, { invoke: 'hold:Space' });
    assert.deepEqual(await withdrawn.ready, READY);
    await input.write('@0 accessibility off\n');
    assert.deepEqual(await withdrawn.exited, {
      status: 1,
      signal: null,
      stderr: 'Accessibility permission was withdrawn\n',
      error: null,
    });
  } finally {
    await input.close();
  }

  const killed = watch(desktop(null).env, { invoke: 'hold:Space' });
  await killed.ready;
  killed.kill('SIGKILL');
  assert.deepEqual(await killed.exited, { status: null, signal: 'SIGKILL', stderr: '', error: null });

  const missing = createClient({ helper: scratchFile('no-such-helper') }).watch({ invoke: 'hold:Space' });
  await assert.rejects(missing.ready, { kind: 'spawn' });
  assert.equal((await missing.exited).error.kind, 'spawn');
});

test('a watcher that writes no ready line in time, or a line out of the protocol, is killed with a HelperError', {
  timeout: TEST_TIMEOUT_MS,
}, async () => {
  const cases = [
    { body: 'exec sleep 30', kind: 'timeout', message: /no ready line within 300 ms/ },
    { body: `echo '{"event":"invoke"}'; exec sleep 30`, kind: 'protocol', message: /out of order/ },
    {
      body: `echo '{"event":"ready","protocol":2,"editorHistory":false}'; exec sleep 30`,
      kind: 'protocol',
      message: /does not match the protocol/,
    },
  ];
  for (const { body, kind, message } of cases) {
    const watcher = createClient({ helper: standIn(body), timeoutMs: 300 }).watch({ invoke: 'hold:Space' });
    await assert.rejects(watcher.ready, { kind, message });
    const exit = await watcher.exited;
    assert.equal(exit.signal, 'SIGKILL', body);
    assert.equal(exit.error.kind, kind, body);
  }

  // Framing the helper never writes: a carriage return before the line feed, or a last line
  // without one.
  const READY_LINE = '{"event":"ready","protocol":1,"editorHistory":false}';
  for (const [output, message] of [
    [`${READY_LINE}\\r\\n`, /white space/],
    [`${READY_LINE}\\n{"event":"invoke"}`, /without its line feed/],
  ]) {
    const watcher = createClient({ helper: standIn(`printf '${output}'`) }).watch({ invoke: 'hold:Space' });
    const errors = [];
    watcher.on('error', (error) => errors.push(error));
    const exit = await watcher.exited;
    assert.equal(exit.error?.kind, 'protocol', output);
    assert.match(exit.error.message, message, output);
    assert.deepEqual(errors, [exit.error]);
  }
});
