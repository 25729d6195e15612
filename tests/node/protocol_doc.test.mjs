// Runs the sessions that docs/protocol.md shows against the built helper on the simulated
// desktop, line by line, so that the document cannot drift from what the helper writes.
//
//   KIVO_NATIVE=build/default/kivo-native node --test tests/node/protocol_doc.test.mjs
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { BINARY, PATIENCE_MS, environment, scratchFile, userInput } from './desktop.mjs';

const ROOT = fileURLToPath(new URL('../..', import.meta.url));
const DOCUMENT = fs.readFileSync(join(ROOT, 'docs/protocol.md'), 'utf8');

// The body of the one fenced block whose info string is `info`.
function block(info) {
  const blocks = [...DOCUMENT.matchAll(/^```([^\n]*)\n([\s\S]*?)^```$/gm)].filter(([, i]) => i === info);
  assert.equal(blocks.length, 1, `docs/protocol.md has one block \`\`\`${info}`);
  return blocks[0][2];
}

// The bytes of a printf format that uses only \0, \n, \\ and literal characters.
function printfBytes(format) {
  return format.replace(/\\(0|n|\\)/g, (_, escape) => ({ 0: '\0', n: '\n', '\\': '\\' })[escape]);
}

// kivo-native's arguments from a command line of the transcript.
function argumentsOf(line) {
  const [program, ...args] = line.trim().split(/\s+/);
  assert.equal(program, 'kivo-native', line);
  return args;
}

async function run(args, input, env) {
  const child = spawn(BINARY, args, { env });
  let stdout = '';
  let stderr = '';
  child.stdout.setEncoding('utf8').on('data', (chunk) => (stdout += chunk));
  child.stderr.setEncoding('utf8').on('data', (chunk) => (stderr += chunk));
  child.stdin.on('error', () => {}); // a command that reads nothing may be gone before its input
  child.stdin.end(input);
  const [status] = await once(child, 'close');
  return { status, stdout, stderr };
}

test('the capture-and-replace transcript is what the helper writes', async () => {
  const scenario = scratchFile('scenario.json');
  fs.writeFileSync(scenario, block('json scenario'));
  const env = environment({ KIVO_SIM_DESKTOP: scenario });

  const steps = [];
  for (const line of block('sh transcript').split('\n').filter(Boolean)) {
    if (line.startsWith('$ ')) steps.push({ command: line.slice(2), expected: '' });
    else steps.at(-1).expected += `${line}\n`;
  }
  assert.ok(steps.length >= 4, 'the transcript has its steps');
  for (const { command, expected } of steps) {
    const piped = command.match(/^printf '([^']*)' \| (.*)$/);
    const { status, stdout, stderr } = await run(
      argumentsOf(piped ? piped[2] : command),
      piped ? printfBytes(piped[1]) : '',
      env,
    );
    assert.deepEqual({ status, stderr, stdout }, { status: 0, stderr: '', stdout: expected }, command);
  }
});

// Every text of the program that a parent can meet: the string literals of src/ that begin with a
// letter and hold a blank or a Chinese full stop (comments, #error lines and static_asserts
// left out). Names, words and formats have neither.
function programTexts() {
  const texts = new Set();
  const visit = (folder) => {
    for (const entry of fs.readdirSync(folder, { withFileTypes: true })) {
      const path = join(folder, entry.name);
      if (entry.isDirectory()) visit(path);
      else if (/\.(cc|h|mm)$/.test(entry.name)) read(fs.readFileSync(path, 'utf8'));
    }
  };
  const read = (source) => {
    const code = source
      .replace(/\/\*[\s\S]*?\*\//g, '')
      .split('\n')
      .filter((line) => !/^\s*#\s*error/.test(line))
      .map((line) => {
        let quoted = false;
        for (let i = 0; i < line.length; i++) {
          if (quoted && line[i] === '\\') i++;
          else if (line[i] === '"') quoted = !quoted;
          else if (!quoted && line.startsWith('//', i)) return line.slice(0, i);
        }
        return line;
      })
      .join('\n');
    for (const [, assertion, text] of code.matchAll(/(static_assert\s*\([^"]*)?"((?:[^"\\\n]|\\.)*)"/g)) {
      if (!assertion && /^\p{L}/u.test(text) && /[ 。]/.test(text)) texts.add(text);
    }
  };
  visit(join(ROOT, 'src'));
  return texts;
}

// The code spans of one column of the document's tables under a heading.
function spansOf(heading, column) {
  const start = DOCUMENT.indexOf(`\n${heading}\n`);
  assert.notEqual(start, -1, `docs/protocol.md has the section ${heading}`);
  const end = DOCUMENT.indexOf('\n#', start + heading.length + 2);
  const spans = [];
  for (const row of DOCUMENT.slice(start, end === -1 ? undefined : end).split('\n')) {
    if (!row.startsWith('| ') || row.startsWith('|---')) continue;
    const cells = row.slice(1).split(/(?<!\\)\|/).map((cell) => cell.trim().replaceAll('\\|', '|'));
    for (const [, span] of (cells[column] ?? '').matchAll(/`([^`]+)`/g)) spans.push(span);
  }
  return spans;
}

test('the error tables hold every text of the program, and only texts it writes', () => {
  const program = programTexts();
  assert.ok(program.has('the original text changed before writeback'), 'the program\'s texts are found');
  // `invalid gesture: <text>`: the program's text is the part before the slot.
  const documented = [...spansOf('## Gestures', 0), ...spansOf('## Error texts, by command, and what to do', 1)]
    .filter((span) => !span.startsWith('<'))
    .map((span) => (span.includes('<') ? span.slice(0, span.indexOf('<')) : span));
  const missing = [...program].filter((text) => !documented.includes(text));
  assert.deepEqual(missing, [], 'texts of src/ that the error tables do not hold');
  // The examples of the system's failures are the system's texts, not the program's.
  const invented = documented.filter((text) => !program.has(text) && !/\(os error \d+\)$/.test(text));
  assert.deepEqual(invented, [], 'texts of the error tables that src/ does not hold');
});

const watchers = [];
after(() => watchers.forEach((child) => child.exitCode ?? child.kill('SIGKILL')));

test('the watcher session is what the helper writes', { timeout: 4 * PATIENCE_MS }, async () => {
  const lines = block('text watcher-session').split('\n').filter(Boolean);
  const start = lines.shift();
  assert.match(start, /^\$ /);
  const input = await userInput();
  const child = spawn(BINARY, argumentsOf(start.slice(2)), { env: environment(input.env) });
  watchers.push(child);
  let stderr = '';
  child.stderr.setEncoding('utf8').on('data', (chunk) => (stderr += chunk));
  const exited = once(child, 'close');
  const written = [];
  let wake = null;
  createInterface({ input: child.stdout }).on('line', (line) => {
    written.push(line);
    wake?.();
  });
  // The next line the watcher writes, or null when none comes within the time.
  const next = async (timeoutMs) => {
    if (written.length === 0) {
      let timer;
      await new Promise((resolve) => {
        wake = resolve;
        timer = setTimeout(resolve, timeoutMs);
      });
      clearTimeout(timer);
      wake = null;
    }
    return written.shift() ?? null;
  };

  try {
    let afterPickerOn = false;
    let retried = null;  // a user step repeated until the picker took it, and the line it gave
    for (const line of lines) {
      const user = line.match(/^\(.*\)\s+(@.*)$/);
      if (line.startsWith('> ')) {
        child.stdin.write(`${line.slice(2)}\n`);
        if (line === '> quit') child.stdin.end();
        afterPickerOn = line === '> picker:on';
      } else if (user) {
        const script = `${user[1].split(/;\s*/).join('\n')}\n`;
        if (afterPickerOn) retried = { script, line: null };
        else await input.write(script);
        afterPickerOn = false;
      } else if (line.startsWith('< ')) {
        const expected = line.slice(2);
        let got;
        if (retried && retried.line === null) {
          // Until the watcher has read the control line, the user's key is an ordinary one.
          const deadline = Date.now() + PATIENCE_MS;
          do {
            assert.ok(Date.now() < deadline, `no line for ${retried.script}`);
            await input.write(retried.script);
            got = await next(50);
          } while (got === null);
          retried.line = got;
        } else {
          // The repeated key may have been taken more than once.
          do got = await next(PATIENCE_MS);
          while (retried && got === retried.line && got !== expected);
        }
        assert.equal(got, expected, 'the watcher writes the transcript\'s line');
      } else {
        const [, status] = line.match(/^exit status (\d+)$/) ?? [];
        assert.ok(status !== undefined, `a line of the transcript: ${line}`);
        const [code] = await exited;
        assert.equal(code, Number(status));
        assert.equal(stderr, '');
        assert.deepEqual(written, [], 'nothing after the transcript\'s last line');
      }
    }
  } finally {
    await input.close();
  }
});
