// A validator for the part of JSON Schema (draft 2020-12) that the protocol's schema uses, so that
// the client checks every line with no package of its own. It refuses a schema that uses any other
// keyword instead of passing over it: a check that silently ignored a new keyword would accept
// lines the schema forbids. The npm checks hold it to Ajv on a table of lines.

// Keywords that only describe; they never decide whether a value matches.
const ANNOTATIONS = new Set(['$schema', '$defs', '$comment', 'title', 'description', 'examples']);
const ASSERTIONS = new Set([
  '$ref', 'anyOf', 'oneOf', 'type', 'const', 'enum', 'properties', 'required',
  'additionalProperties', 'pattern', 'minimum', 'maximum', 'exclusiveMinimum',
]);
const TYPES = new Set(['object', 'array', 'string', 'number', 'integer', 'boolean', 'null']);

function typeOf(value) {
  if (value === null) return 'null';
  if (Array.isArray(value)) return 'array';
  return typeof value;
}

function hasType(value, type) {
  switch (type) {
    case 'integer':
      return Number.isInteger(value);
    case 'number':
      return typeof value === 'number' && Number.isFinite(value);
    default:
      return typeOf(value) === type;
  }
}

// JSON equality: the values JSON.parse gives (no undefined, no functions, no cycles).
function equal(a, b) {
  if (a === b) return true;
  const kind = typeOf(a);
  if (kind !== typeOf(b) || (kind !== 'object' && kind !== 'array')) return false;
  if (kind === 'array') return a.length === b.length && a.every((item, i) => equal(item, b[i]));
  const keys = Object.keys(a);
  return keys.length === Object.keys(b).length && keys.every((key) => Object.hasOwn(b, key) && equal(a[key], b[key]));
}

function pointer(path) {
  return path.length === 0 ? '(the line)' : `/${path.join('/')}`;
}

// Compiles `root`; throws, naming the place, when it uses what this validator does not know.
// `extraMembers: 'allow'` passes over additionalProperties: false, since a later helper of the
// same protocol may add members; 'refuse' holds a line to exactly this version's members.
export function compileSchema(root, { extraMembers = 'refuse' } = {}) {
  if (extraMembers !== 'allow' && extraMembers !== 'refuse') {
    throw new TypeError(`extraMembers is 'allow' or 'refuse', not ${extraMembers}`);
  }
  const resolve = (ref, where) => {
    if (typeof ref !== 'string' || !ref.startsWith('#/')) {
      throw new Error(`schema at ${where}: only references inside the schema are supported, not ${ref}`);
    }
    let target = root;
    for (const part of ref.slice(2).split('/')) {
      const name = part.replaceAll('~1', '/').replaceAll('~0', '~');
      if (target === null || typeof target !== 'object' || !Object.hasOwn(target, name)) {
        throw new Error(`schema at ${where}: ${ref} points at nothing`);
      }
      target = target[name];
    }
    return target;
  };

  const patterns = new Map();
  const patternOf = (source) => {
    if (!patterns.has(source)) patterns.set(source, new RegExp(source, 'u'));
    return patterns.get(source);
  };

  const checked = new Set();
  const check = (schema, where) => {
    if (schema === null || typeof schema !== 'object' || Array.isArray(schema)) {
      throw new Error(`schema at ${where}: a schema is an object`);
    }
    if (checked.has(schema)) return;
    checked.add(schema);
    for (const [keyword, value] of Object.entries(schema)) {
      if (!ANNOTATIONS.has(keyword) && !ASSERTIONS.has(keyword)) {
        throw new Error(`schema at ${where}: the keyword ${keyword} is not supported`);
      }
      if (keyword === '$defs' || keyword === 'properties') {
        for (const [name, sub] of Object.entries(value)) check(sub, `${where}/${keyword}/${name}`);
      } else if (keyword === 'anyOf' || keyword === 'oneOf') {
        value.forEach((sub, i) => check(sub, `${where}/${keyword}/${i}`));
      } else if (keyword === '$ref') {
        check(resolve(value, where), value);
      } else if (keyword === 'type') {
        for (const type of [value].flat()) {
          if (!TYPES.has(type)) throw new Error(`schema at ${where}: unknown type ${type}`);
        }
      } else if (keyword === 'additionalProperties' && value !== false) {
        throw new Error(`schema at ${where}: additionalProperties other than false is not supported`);
      } else if (keyword === 'pattern') {
        patternOf(value);
      }
    }
  };
  check(root, '#');

  // The first thing wrong with `value`, or null when it matches.
  const mismatch = (schema, value, path) => {
    if (schema.$ref !== undefined) {
      const wrong = mismatch(resolve(schema.$ref, '#'), value, path);
      if (wrong) return wrong;
    }
    if (schema.type !== undefined) {
      const types = [schema.type].flat();
      if (!types.some((type) => hasType(value, type))) {
        return `${pointer(path)} is ${typeOf(value)}, not ${types.join(' or ')}`;
      }
    }
    if (schema.const !== undefined && !equal(value, schema.const)) {
      return `${pointer(path)} is not ${JSON.stringify(schema.const)}`;
    }
    if (schema.enum !== undefined && !schema.enum.some((item) => equal(value, item))) {
      return `${pointer(path)} is none of ${schema.enum.map((item) => JSON.stringify(item)).join(', ')}`;
    }
    if (typeof value === 'string' && schema.pattern !== undefined && !patternOf(schema.pattern).test(value)) {
      return `${pointer(path)} does not match ${schema.pattern}`;
    }
    if (typeof value === 'number') {
      if (schema.minimum !== undefined && value < schema.minimum) return `${pointer(path)} is below ${schema.minimum}`;
      if (schema.maximum !== undefined && value > schema.maximum) return `${pointer(path)} is above ${schema.maximum}`;
      if (schema.exclusiveMinimum !== undefined && value <= schema.exclusiveMinimum) {
        return `${pointer(path)} is not above ${schema.exclusiveMinimum}`;
      }
    }
    if (typeOf(value) === 'object') {
      for (const name of schema.required ?? []) {
        if (!Object.hasOwn(value, name)) return `${pointer(path)} has no member ${name}`;
      }
      for (const [name, member] of Object.entries(value)) {
        const sub = schema.properties?.[name];
        if (sub !== undefined) {
          const wrong = mismatch(sub, member, [...path, name]);
          if (wrong) return wrong;
        } else if (schema.additionalProperties === false && extraMembers === 'refuse') {
          return `${pointer(path)} has a member ${name} that the schema does not list`;
        }
      }
    }
    if (schema.anyOf !== undefined) {
      const reasons = schema.anyOf.map((sub) => mismatch(sub, value, path));
      if (reasons.every(Boolean)) return `${pointer(path)} matches no alternative (${reasons.join('; ')})`;
    }
    if (schema.oneOf !== undefined) {
      const reasons = schema.oneOf.map((sub) => mismatch(sub, value, path));
      const matching = reasons.filter((reason) => reason === null).length;
      if (matching === 0) return `${pointer(path)} matches no alternative (${reasons.join('; ')})`;
      if (matching > 1) return `${pointer(path)} matches ${matching} alternatives, not exactly one`;
    }
    return null;
  };

  return {
    // The first thing wrong with `value` against the schema at `ref` ('#' for the whole), or null.
    mismatch(value, ref = '#') {
      return mismatch(ref === '#' ? root : resolve(ref, '#'), value, []);
    },
  };
}
