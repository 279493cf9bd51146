// Checks the messages tavrin sends against the protocol's own JSON Schema
// (schema/debugAdapterProtocol.json, draft-04, read as it is): a response
// against <Command>Response, or ErrorResponse when it failed; an event
// against <Name>Event; the integer formats are enforced, not annotations.
'use strict';
const path = require('node:path');
const Ajv = require('ajv-draft-04');

const SCHEMA = require(path.join(__dirname, 'schema', 'debugAdapterProtocol.json'));
const ID = 'dap';

const ajv = new Ajv({ strict: false, allErrors: true });
const integer = (lo, hi) => ({ type: 'number', validate: n => Number.isInteger(n) && n >= lo && n <= hi });
ajv.addFormat('int32', integer(-(2 ** 31), 2 ** 31 - 1));
ajv.addFormat('uint32', integer(0, 2 ** 32 - 1));
ajv.addFormat('int64', integer(Number.MIN_SAFE_INTEGER, Number.MAX_SAFE_INTEGER));
ajv.addFormat('uint64', integer(0, Number.MAX_SAFE_INTEGER));
ajv.addSchema(SCHEMA, ID);

const compiled = new Map();
function validator(definition) {
  if (!compiled.has(definition))
    compiled.set(definition, ajv.getSchema(`${ID}#/definitions/${definition}`) || null);
  return compiled.get(definition);
}

const capital = name => name.charAt(0).toUpperCase() + name.slice(1);

// The definition a message is checked against.
function definitionOf(message) {
  if (message && message.type === 'event') {
    const own = `${capital(String(message.event))}Event`;
    return validator(own) ? own : 'Event';
  }
  if (message && message.type === 'response') {
    if (message.success === false) return 'ErrorResponse';
    const own = `${capital(String(message.command))}Response`;
    return validator(own) ? own : 'Response';
  }
  if (message && message.type === 'request') {
    const own = `${capital(String(message.command))}Request`;
    return validator(own) ? own : 'Request';
  }
  return 'ProtocolMessage';
}

// The schema's complaints about one message: [] when it is valid.
function violations(message) {
  const definition = definitionOf(message);
  const validate = validator(definition);
  if (validate(message)) return [];
  return validate.errors.map(e => `${definition}${e.instancePath} ${e.message}` +
    (e.params && Object.keys(e.params).length ? ` ${JSON.stringify(e.params)}` : ''));
}

// Every violation seen in this process, with the message it was found in.
const seen = [];
function check(message) {
  const found = violations(message);
  if (found.length) seen.push({ message, violations: found });
  return found;
}

// A test file whose messages broke the schema fails even when its own
// assertions passed.
process.on('exit', () => {
  if (!seen.length) return;
  process.stderr.write(`${seen.length} message(s) broke the protocol's schema:\n`);
  for (const s of seen)
    process.stderr.write(`  ${JSON.stringify(s.message).slice(0, 400)}\n    ${s.violations.join('\n    ')}\n`);
  process.exitCode = 1;
});

module.exports = { violations, check, seen };
