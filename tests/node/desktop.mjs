// The simulated desktop for tests written in Node: scenario files with the report beside them, an
// environment without the caller's own simulation variables, and the simulated user's input
// written to a FIFO while the watcher runs.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import { open } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const BINARY = process.env.KIVO_NATIVE;
if (!BINARY) {
  console.error('KIVO_NATIVE must name the built kivo-native');
  process.exit(2);
}

// Generous: sanitizer builds are slow; every wait ends as soon as its condition holds.
export const PATIENCE_MS = 60_000;

const scratch = fs.mkdtempSync(join(tmpdir(), 'kivo-node-'));
process.on('exit', () => fs.rmSync(scratch, { recursive: true, force: true }));
let files = 0;
export const scratchFile = (name) => join(scratch, `${++files}-${name}`);

// The parent's environment without the simulation's variables, plus those of one run.
export function environment(extra = {}) {
  const env = Object.fromEntries(Object.entries(process.env).filter(([name]) => !name.startsWith('KIVO_SIM_')));
  return { ...env, ...extra };
}

// A scenario file of the simulated desktop (the built-in demo desktop when `scenario` is null),
// with the report and the event log beside it.
export function desktop(scenario, extra = {}) {
  const paths = { desktop: scratchFile('scenario.json'), report: scratchFile('report.json') };
  if (scenario) fs.writeFileSync(paths.desktop, JSON.stringify(scenario));
  return {
    env: environment({
      ...(scenario ? { KIVO_SIM_DESKTOP: paths.desktop } : {}),
      KIVO_SIM_REPORT: paths.report,
      ...extra,
    }),
    scenario: () => JSON.parse(fs.readFileSync(paths.desktop, 'utf8')),
    report: () => JSON.parse(fs.readFileSync(paths.report, 'utf8')),
  };
}

// The focused field of "notes", pid 4242.
export function fieldScenario(text, extra = {}) {
  return {
    frontmost: ['notes'],
    apps: { notes: { pid: 4242, bundleId: 'com.example.notes', focusedElement: 'field' } },
    elements: { field: { text } },
    ...extra,
  };
}

// A FIFO for the simulated user's input: `env` names it to the watcher, `write` types lines of
// the input script. Opened for reading too, so that the open does not wait for the simulation
// to open its end (Linux allows it on a FIFO): what is written before then waits in the pipe.
export async function userInput() {
  const path = scratchFile('input.fifo');
  execFileSync('mkfifo', [path]);
  const handle = await open(path, 'r+');
  return {
    env: { KIVO_SIM_INPUT: path },
    write: (lines) => handle.write(lines),
    close: () => handle.close(),
  };
}

// Input-script lines of a press and release of a key, with the modifier flags held.
export const KEY_CODES = { KeyK: 40, Digit2: 19, Space: 49 };
export const press = (key, flags = 0) => {
  const shown = flags ? ` flags=0x${flags.toString(16)}` : '';
  return `@0 keydown ${KEY_CODES[key]}${shown}\n@0 keyup ${KEY_CODES[key]}${shown}\n`;
};
export const CONTROL = 0x40000;
