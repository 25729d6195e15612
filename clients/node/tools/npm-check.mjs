// The checks that need the npm packages of package.json (npm ci in clients/node):
//
//   node tools/npm-check.mjs ajv     Ajv 2020 in strict mode compiles the schema as shipped, and
//                                    agrees with the client's own validator on a table of lines
//   node tools/npm-check.mjs tsc     tsc --strict compiles test/types/sample.ts, which narrows
//                                    every reply through the shipped declarations
//   node tools/npm-check.mjs types   protocol.d.ts is what tools/generate-types.mjs makes
//
// Without node_modules the check is skipped (exit status 77), except in CI (CI=true), where it
// fails: CI installs the packages, so their absence there is a fault.
import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { compileSchema } from '../validate.js';

const here = fileURLToPath(new URL('..', import.meta.url));
const check = process.argv[2];
if (!['ajv', 'tsc', 'types'].includes(check)) {
  console.error('usage: npm-check.mjs ajv | tsc | types');
  process.exit(2);
}
if (!existsSync(`${here}/node_modules/.package-lock.json`)) {
  if (process.env.CI === 'true') {
    console.error(`CI: clients/node/node_modules is missing: run npm ci in clients/node (the ${check} check needs it)`);
    process.exit(1);
  }
  console.log(`skipped: the ${check} check needs the npm packages: run npm ci in clients/node`);
  process.exit(77);
}

function run(args) {
  const result = spawnSync(process.execPath, args, { cwd: here, encoding: 'utf8' });
  process.stdout.write(result.stdout);
  process.stderr.write(result.stderr);
  process.exit(result.status ?? 1);
}

if (check === 'tsc') run([`${here}/node_modules/typescript/bin/tsc`, '--strict', '--noEmit', '-p', 'test/types']);
if (check === 'types') run(['tools/generate-types.mjs', '--check']);

const require = createRequire(import.meta.url);
const { default: Ajv2020 } = require('ajv/dist/2020');
const schema = JSON.parse(readFileSync(new URL('../../../protocol/kivo-native.schema.json', import.meta.url), 'utf8'));
// strict: every strict check an error, not a warning; no keyword added.
const ajv = new Ajv2020({ strict: true, allErrors: true });
ajv.addSchema(schema, 'kivo-native');
ajv.getSchema('kivo-native');
const ours = compileSchema(schema);

const ok = true;
const bad = false;
// Lines of each command, with whether they belong to it.
const LINES = {
  health: [
    [ok, { ok: true, protocol: 1, version: '0.2.0', platform: 'macos' }],
    [bad, { ok: true, protocol: 2, version: '0.2.0', platform: 'macos' }],
    [bad, { ok: true, protocol: 1, version: '0.2', platform: 'macos' }],
    [bad, { ok: true, protocol: 1, version: '0.2.0', platform: 'macos', extra: 1 }],
  ],
  permissions: [
    [ok, { accessibility: true, inputMonitoring: false }],
    [bad, { accessibility: 'yes', inputMonitoring: false }],
    [bad, { accessibility: true }],
  ],
  'ax-capture': [
    [ok, { ok: true, kind: 'selection', pid: 4242, text: 'a\nb' }],
    [ok, { ok: true, kind: 'full-text', pid: 0, text: '' }],
    [ok, { ok: false, reason: 'accessibility not granted', bundleId: 'com.example.notes' }],
    [ok, { ok: false, reason: '输入焦点已变化，请重新触发。' }],
    [bad, { ok: true, kind: 'selected', pid: 1, text: 'a' }],
    [bad, { ok: true, kind: 'selection', pid: -1, text: 'a' }],
    [bad, { ok: true, kind: 'selection', pid: 1.5, text: 'a' }],
    [bad, { ok: true, kind: 'selection', pid: 2147483648, text: 'a' }],
    [bad, { ok: false, reason: 'x', textAfter: '' }],
    [bad, { ok: true, textAfter: 'a' }],
    [bad, { event: 'invoke' }],
  ],
  'ax-replace': [
    [ok, { ok: true, textAfter: '' }],
    [ok, { ok: false, reason: 'malformed replacement payload' }],
    [bad, { ok: false, reason: 'x', bundleId: 'a' }],
    [bad, { ok: true }],
  ],
  'foreground-display': [
    [ok, { app: 'a.b-c_D9', coordinateSpace: 'dip', bounds: { x: -25, y: 0, width: 1440.5, height: 120 } }],
    [ok, { app: null, coordinateSpace: 'dip', bounds: { x: 0, y: 0, width: 1, height: 1 } }],
    [bad, { app: 'a b', coordinateSpace: 'dip', bounds: { x: 0, y: 0, width: 1, height: 1 } }],
    [bad, { app: 'x'.repeat(129), coordinateSpace: 'dip', bounds: { x: 0, y: 0, width: 1, height: 1 } }],
    [bad, { app: null, coordinateSpace: 'px', bounds: { x: 0, y: 0, width: 1, height: 1 } }],
    [bad, { app: null, coordinateSpace: 'dip', bounds: { x: 0, y: 0, width: 0, height: 1 } }],
    [bad, { app: null, coordinateSpace: 'dip', bounds: { x: 0, y: 0, width: 1 } }],
    [bad, { app: null, coordinateSpace: 'dip', bounds: { x: 0, y: 0, width: 1, height: 1, z: 0 } }],
  ],
  'watch-shortcut': [
    [ok, { event: 'ready', protocol: 1, editorHistory: false }],
    [ok, { event: 'invoke' }],
    [ok, { event: 'select', number: 9 }],
    [ok, { event: 'pointer' }],
    [bad, { event: 'select', number: 0 }],
    [bad, { event: 'select' }],
    [bad, { event: 'hold' }],
    [bad, { event: 'invoke', number: 1 }],
    [bad, { ok: true, protocol: 1, version: '0.2.0', platform: 'macos' }],
  ],
};

const faults = [];
const words = Object.keys(schema.$defs.commands.$defs);
if (JSON.stringify(words.sort()) !== JSON.stringify(Object.keys(LINES).sort())) {
  faults.push(`the table covers ${Object.keys(LINES)}, the schema's commands are ${words}`);
}
for (const [command, lines] of Object.entries(LINES)) {
  const ref = `#/$defs/commands/$defs/${command}`;
  const ajvCheck = ajv.getSchema(`kivo-native${ref}`);
  for (const [expected, line] of lines) {
    const byAjv = ajvCheck(line);
    const byOurs = ours.mismatch(line, ref) === null;
    if (byAjv !== expected || byOurs !== expected) {
      faults.push(`${command} ${JSON.stringify(line)}: expected ${expected}, Ajv ${byAjv}, the client ${byOurs}`);
    }
  }
}
if (faults.length > 0) {
  console.error(faults.join('\n'));
  process.exit(1);
}
console.log('Ajv 2020 (strict) compiles the schema; Ajv and the client agree on every line of the table');
