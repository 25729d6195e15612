// Writes protocol.d.ts from the protocol's schema: json-schema-to-typescript's types of every line,
// then what that generator cannot make (it emits no type for a definition nothing refers to, and
// knows nothing of which command writes which line): ControlLine and LinesOf, made here from the
// schema's ControlLine enumeration and its map of commands.
//
//   node tools/generate-types.mjs --write   rewrites protocol.d.ts
//   node tools/generate-types.mjs --check   fails when protocol.d.ts is not what it would write
import { readFileSync, writeFileSync } from 'node:fs';
import { compile } from 'json-schema-to-typescript';

const schemaUrl = new URL('../../../protocol/kivo-native.schema.json', import.meta.url);
const outputUrl = new URL('../protocol.d.ts', import.meta.url);
const schema = JSON.parse(readFileSync(schemaUrl, 'utf8'));

const BANNER = `// Generated from protocol/kivo-native.schema.json by clients/node/tools/generate-types.mjs
// (json-schema-to-typescript, then ControlLine and LinesOf). Do not edit: run
// \`npm run types\` in clients/node after changing the schema.`;

function jsdoc(text, indent = '') {
  return `${indent}/**\n${indent} * ${text}\n${indent} */\n`;
}

const lines = await compile(structuredClone(schema), schema.title, {
  bannerComment: BANNER,
  additionalProperties: false,
  strictIndexSignatures: true,
  format: true,
});

const control = schema.$defs.ControlLine;
const commands = schema.$defs.commands;
let extra = jsdoc(control.description);
extra += `export type ControlLine = ${control.enum.map((word) => JSON.stringify(word)).join(' | ')};\n`;
extra += jsdoc(`${commands.description} As types: the lines each command writes, by its word.`);
extra += 'export interface LinesOf {\n';
for (const [word, entry] of Object.entries(commands.$defs)) {
  extra += `  ${JSON.stringify(word)}: ${entry.$ref.slice('#/$defs/'.length)};\n`;
}
extra += '}\n';
const text = `${lines}${extra}`;

const mode = process.argv[2];
if (mode === '--write') {
  writeFileSync(outputUrl, text);
} else if (mode === '--check') {
  let current = '';
  try {
    current = readFileSync(outputUrl, 'utf8');
  } catch {}
  if (current !== text) {
    console.error('clients/node/protocol.d.ts is not what the schema gives: run `npm run types` in clients/node');
    process.exit(1);
  }
  console.log('protocol.d.ts matches the schema');
} else {
  console.error('usage: generate-types.mjs --write | --check');
  process.exit(2);
}
