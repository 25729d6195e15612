// Drives the built kivo-native the way an Electron parent does: child_process.execFile for the
// one-shot commands, spawn with a payload on standard input for ax-replace, and spawn with
// readline over standard output for the watcher; JSON.parse on every line. Runs on the simulated
// desktop, and hands every line to the protocol validator when one is named.
//
//   KIVO_NATIVE=build/default/kivo-native node tests/node/parent.test.mjs
//
// Optional: KIVO_SCHEMA_PYTHON, KIVO_LINE_VALIDATOR and KIVO_PROTOCOL_SCHEMA (set by ctest) check
// every line against protocol/kivo-native.schema.json.

const NODE_MAJOR = Number(process.versions.node.split('.')[0]);
if (NODE_MAJOR < 18) {
  console.log(`skipped: the Node parent test needs Node.js 18 or later, this is ${process.version}`);
  process.exit(77);
}

const { test, after } = await import('node:test');
const { default: assert } = await import('node:assert/strict');
const { execFile, execFileSync, spawn } = await import('node:child_process');
const { createInterface } = await import('node:readline');
const { once } = await import('node:events');
const fs = await import('node:fs');
const { open } = await import('node:fs/promises');
const { tmpdir } = await import('node:os');
const { join } = await import('node:path');
const { promisify } = await import('node:util');
const { setTimeout: sleep } = await import('node:timers/promises');

const BINARY = process.env.KIVO_NATIVE;
if (!BINARY) {
  console.error('KIVO_NATIVE must name the built kivo-native');
  process.exit(2);
}
const execFileAsync = promisify(execFile);
// Generous: sanitizer builds are slow; every wait ends as soon as its condition holds.
const PATIENCE_MS = 60_000;
const TEST_TIMEOUT_MS = 240_000;
// A capture of the largest field (2,000,000 UTF-16 units, up to 6 bytes each once escaped) is
// bigger than execFile's default 1 MiB of standard output.
const CAPTURE_MAX_BUFFER = 16 * 1024 * 1024;
const CONTROL_LINES = JSON.parse(
  fs.readFileSync(new URL('../../protocol/kivo-native.schema.json', import.meta.url), 'utf8'),
).$defs.ControlLine.enum;

const scratch = fs.mkdtempSync(join(tmpdir(), 'kivo-node-'));
after(() => fs.rmSync(scratch, { recursive: true, force: true }));
let files = 0;
const scratchFile = (name) => join(scratch, `${++files}-${name}`);

// The parent's environment without the simulation's variables, plus those of one run.
function environment(extra) {
  const env = Object.fromEntries(
    Object.entries(process.env).filter(([name]) => !name.startsWith('KIVO_SIM_')),
  );
  return { ...env, ...extra };
}

// A scenario file of the simulated desktop with the report beside it.
function desktop(scenario) {
  const paths = { desktop: scratchFile('scenario.json'), report: scratchFile('report.json') };
  if (scenario) fs.writeFileSync(paths.desktop, JSON.stringify(scenario));
  return {
    env: environment({
      ...(scenario ? { KIVO_SIM_DESKTOP: paths.desktop } : {}),
      KIVO_SIM_REPORT: paths.report,
    }),
    scenario: () => JSON.parse(fs.readFileSync(paths.desktop, 'utf8')),
    report: () => JSON.parse(fs.readFileSync(paths.report, 'utf8')),
  };
}

// One long-lived validator for the whole file, as in the process tests; started here, at the top
// level, so that it lives until the last test has ended.
const validator = startValidator();
function startValidator() {
  const { KIVO_SCHEMA_PYTHON: python, KIVO_LINE_VALIDATOR: script } = process.env;
  const schema = process.env.KIVO_PROTOCOL_SCHEMA;
  if (!python || !script || !schema) {
    console.log('# KIVO_SCHEMA_PYTHON, KIVO_LINE_VALIDATOR or KIVO_PROTOCOL_SCHEMA unset: lines are not validated');
    return { check: async () => 'ok' };
  }
  const child = spawn(python, ['-I', script, schema], { stdio: ['pipe', 'pipe', 'inherit'] });
  const answers = [];
  const waiting = [];
  createInterface({ input: child.stdout }).on('line', (answer) => {
    if (waiting.length > 0) waiting.shift()(answer);
    else answers.push(answer);
  });
  const next = () =>
    answers.length > 0 ? Promise.resolve(answers.shift()) : new Promise((r) => waiting.push(r));
  const ready = next();
  after(() => child.stdin.end());
  return {
    async check(command, line) {
      assert.equal(await ready, 'ready', 'the protocol validator did not start');
      child.stdin.write(`${command}\t${line}\n`);
      return next();
    },
  };
}

// Validates one line of `command` and parses it as the parent does.
async function parsed(command, line) {
  const answer = await validator.check(command, line);
  assert.equal(answer, 'ok', `a line of ${command} does not match the protocol: ${answer}\n  the line: ${line.slice(0, 300)}`);
  return JSON.parse(line);
}

// A one-shot reply: exactly one line on standard output.
async function reply(command, stdout) {
  assert.ok(stdout.endsWith('\n'), 'the reply ends with a line feed');
  assert.equal(stdout.indexOf('\n'), stdout.length - 1, 'the reply is one line');
  return parsed(command, stdout.slice(0, -1));
}

async function run(args, env, options = {}) {
  const { stdout, stderr } = await execFileAsync(BINARY, args, { env, ...options });
  assert.equal(stderr, '');
  return reply(args[0], stdout);
}

// ax-replace as a parent writes it: expected text, one NUL byte, replacement, then end of input.
async function replace(kind, expected, replacement, env) {
  const child = spawn(BINARY, ['ax-replace', `--kind=${kind}`], { env });
  let stdout = '';
  let stderr = '';
  child.stdout.setEncoding('utf8').on('data', (chunk) => (stdout += chunk));
  child.stderr.setEncoding('utf8').on('data', (chunk) => (stderr += chunk));
  child.stdin.end(`${expected}\0${replacement}`);
  const [code] = await once(child, 'close');
  assert.equal(code, 0);
  assert.equal(stderr, '');
  return reply('ax-replace', stdout);
}

// The focused field of "notes", pid 4242.
function fieldScenario(text) {
  return {
    frontmost: ['notes'],
    apps: { notes: { pid: 4242, bundleId: 'com.example.notes', focusedElement: 'field' } },
    elements: { field: { text } },
  };
}

test('health, permissions and foreground-display answer one parsable line each', async () => {
  const demo = desktop(null);
  const health = await run(['health'], demo.env);
  assert.equal(health.ok, true);
  assert.equal(health.protocol, 1);
  assert.equal(health.platform, 'macos');

  const partly = desktop({ permissions: { accessibility: true, inputMonitoring: false } });
  const permissions = await run(['permissions', '--request=inputMonitoring'], partly.env);
  assert.deepEqual(permissions, { accessibility: true, inputMonitoring: false });
  assert.deepEqual(partly.report().prompts, ['inputMonitoring']);

  assert.deepEqual(await run(['foreground-display'], demo.env), {
    app: 'com.example.notes',
    coordinateSpace: 'dip',
    bounds: { x: 80, y: 60, width: 1024, height: 768 },
  });
});

test('a failed run rejects execFile with status 1 and its text on standard error', async () => {
  await assert.rejects(execFileAsync(BINARY, ['capture'], { env: desktop(null).env }), {
    code: 1,
    stdout: '',
    stderr: 'capture is only available on Windows\n',
  });
});

test('a capture and a guarded replace carry emoji, CJK, quotes and line breaks intact', async () => {
  const before = 'Notes: ';
  const selected = 'Grüße 😀 漢字 "quoted" \\ back/slash\nline two\r\n\tend\u2028';
  const rest = ' (fin)';
  const replacement = '替换 🎉 "new"\nnext line\u0000and a NUL';
  const field = desktop(
    fieldScenario({ value: before + selected + rest, selection: [before.length, selected.length] }),
  );

  const captured = await run(['ax-capture'], field.env);
  assert.deepEqual(captured, { ok: true, kind: 'selection', pid: 4242, text: selected });

  const replaced = await replace(captured.kind, captured.text, replacement, field.env);
  assert.deepEqual(replaced, { ok: true, textAfter: before + replacement + rest });
  assert.equal(field.scenario().elements.field.text.value, before + replacement + rest);

  // The same replace again: the field no longer holds what the parent captured.
  const stale = await replace(captured.kind, captured.text, 'never written', field.env);
  assert.deepEqual(stale, { ok: false, reason: 'the original text changed before writeback' });
  assert.equal(field.scenario().elements.field.text.value, before + replacement + rest);
});

test('a capture of 2,000,000 UTF-16 units is parsed whole', async () => {
  const piece = '😀漢"\n'; // 5 units: a surrogate pair, a CJK character, a quote, a line break
  const count = 400_000;
  const field = desktop(fieldScenario({ value: { repeat: [piece, count] } }));
  const captured = await run(['ax-capture'], field.env, { maxBuffer: CAPTURE_MAX_BUFFER });
  assert.equal(captured.kind, 'full-text');
  assert.equal(captured.text.length, 2_000_000);
  assert.ok(captured.text === piece.repeat(count), 'the text arrives unchanged');
});

// Watchers that a failed test left running are killed at the end.
const watchers = [];
after(() => watchers.forEach((child) => child.exitCode ?? child.kill('SIGKILL')));

// The watcher with its standard output read line by line, and the simulated user's input
// written to a FIFO.
class Watcher {
  constructor(args, extraEnv = {}) {
    this.log = scratchFile('events.log');
    this.child = spawn(BINARY, ['watch-shortcut', ...args], {
      env: environment({ KIVO_SIM_EVENTS: this.log, ...extraEnv }),
    });
    watchers.push(this.child);
    this.stderr = '';
    this.child.stderr.setEncoding('utf8').on('data', (chunk) => (this.stderr += chunk));
    // 'close' comes once standard output has ended, so every line has been read by then.
    this.exited = once(this.child, 'close');
    this.lines = [];
    this.waiting = null;
    createInterface({ input: this.child.stdout }).on('line', (line) => {
      this.lines.push(line);
      this.waiting?.();
    });
  }

  // The next event, parsed, or null if none came within the time.
  async next(timeoutMs = PATIENCE_MS) {
    if (this.lines.length === 0) {
      let timer;
      await new Promise((resolve) => {
        this.waiting = resolve;
        timer = setTimeout(resolve, timeoutMs);
      });
      clearTimeout(timer);
      this.waiting = null;
    }
    const line = this.lines.shift();
    return line === undefined ? null : parsed('watch-shortcut', line);
  }

  control(line) {
    assert.ok(CONTROL_LINES.includes(line), `${line} is a control line of the protocol`);
    this.child.stdin.write(`${line}\n`);
  }

  happenings() {
    return fs.existsSync(this.log) ? fs.readFileSync(this.log, 'utf8').split('\n') : [];
  }
}

const READY = { event: 'ready', protocol: 1, editorHistory: false };
const SELECT_2 = { event: 'select', number: 2 };
const DIGIT_2 = '@0 keydown 19\n@0 keyup 19\n';
const CONTROL_K_TWICE = '@0 keydown 40 flags=0x40000\n@0 keyup 40 flags=0x40000\n'.repeat(2);

test('a watcher session: picker on, a digit selects, picker off, a double press invokes, quit', {
  timeout: TEST_TIMEOUT_MS,
}, async () => {
  const fifo = scratchFile('input.fifo');
  execFileSync('mkfifo', [fifo]);
  const report = scratchFile('report.json');
  const watcher = new Watcher(['--invoke=double:Control+KeyK'], {
    KIVO_SIM_INPUT: fifo,
    KIVO_SIM_REPORT: report,
  });
  assert.deepEqual(await watcher.next(), READY);
  // Opened for reading too, so that the open does not wait for the simulation to open its end
  // (Linux allows it on a FIFO): what is written before then waits in the pipe.
  const input = await open(fifo, 'r+');
  try {
    // Until the control thread has obeyed picker:on, the digit passes as an ordinary key.
    watcher.control('picker:on');
    let event = null;
    const selectDeadline = Date.now() + PATIENCE_MS;
    while (event === null) {
      assert.ok(Date.now() < selectDeadline, 'picker:on was not obeyed in time');
      await input.write(DIGIT_2);
      event = await watcher.next(50);
    }
    assert.deepEqual(event, SELECT_2);

    // Once picker:off is obeyed, the digit reaches the application again.
    watcher.control('picker:off');
    const passed = () => watcher.happenings().filter((h) => h.endsWith(' pass keydown 19 flags=0x0'));
    const passedBefore = passed().length;
    const passDeadline = Date.now() + PATIENCE_MS;
    while (passed().length === passedBefore) {
      assert.ok(Date.now() < passDeadline, 'picker:off was not obeyed in time');
      await input.write(DIGIT_2);
      await sleep(20);
    }

    await input.write(CONTROL_K_TWICE);
    // Digits pressed before picker:off took effect may still have selected.
    do event = await watcher.next();
    while (event !== null && event.event === 'select' && event.number === 2);
    assert.deepEqual(event, { event: 'invoke' });

    watcher.control('quit');
    const [code, signal] = await watcher.exited;
    assert.equal(signal, null);
    assert.equal(code, 0);
    assert.deepEqual(watcher.lines, [], 'nothing after the last event');
    assert.equal(watcher.stderr, '');
    const { liveObjects, overReleases } = JSON.parse(fs.readFileSync(report, 'utf8'));
    assert.deepEqual({ liveObjects, overReleases }, { liveObjects: 0, overReleases: 0 });
  } finally {
    await input.close();
  }
});

test('a watcher stops with status 0 when the parent closes its standard input', {
  timeout: TEST_TIMEOUT_MS,
}, async () => {
  const watcher = new Watcher(['--invoke=double:Control+KeyK', '--modes=hold:Space']);
  assert.deepEqual(await watcher.next(), READY);
  watcher.child.stdin.end();
  const [code, signal] = await watcher.exited;
  assert.equal(signal, null);
  assert.equal(code, 0);
  assert.deepEqual(watcher.lines, [], 'nothing after the ready line');
  assert.equal(watcher.stderr, '');
});
