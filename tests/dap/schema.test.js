// The schema check itself: it must catch what the protocol forbids, or
// every other test's 0 violations means nothing.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { violations } = require('./schema');

test('the schema check accepts valid messages and catches invalid ones', () => {
  const ok = [
    { seq: 1, type: 'response', request_seq: 1, success: true, command: 'threads', body: { threads: [{ id: 3, name: 'Main' }] } },
    { seq: 2, type: 'response', request_seq: 2, success: false, command: 'frobnicate', message: 'unknown request', body: {} },
    { seq: 3, type: 'event', event: 'stopped', body: { reason: 'step', threadId: 3 } },
    { seq: 4, type: 'event', event: 'someOwnEvent', body: { x: 1 } },
  ];
  for (const m of ok) assert.deepEqual(violations(m), [], JSON.stringify(m));
  const bad = [
    [{ seq: 1, type: 'response', request_seq: 0, success: true, command: 'threads', body: { threads: [] } }, /request_seq must be >= 1/],
    [{ seq: 1, type: 'response', request_seq: 1, success: true, command: 'threads', body: { threads: [{ id: 1.5, name: 'x' }] } }, /must be integer/],
    [{ seq: 1, type: 'response', request_seq: 1, success: true, command: 'threads', body: { threads: [{ id: 2 ** 31, name: 'x' }] } }, /must match format "int32"/],
    [{ seq: 1, type: 'response', request_seq: 1, success: true, command: 'threads', body: {} }, /must have required property 'threads'/],
    [{ seq: 1, type: 'event', event: 'stopped', body: { threadId: 1 } }, /required property 'reason'/],
    [{ seq: 1, type: 'response', request_seq: 1, success: true, command: 'variables', body: { variables: [{ name: 'a', value: '1', variablesReference: -1 }] } }, /must be >= 0/],
  ];
  for (const [m, why] of bad) assert.match(violations(m).join('\n'), why, JSON.stringify(m));
});
