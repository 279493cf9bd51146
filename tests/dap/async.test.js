// The methods awaiting an async method resumed after an await: after the
// stack's own frames, under a label.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const h = require('./helper');

const CHAIN = path.join(path.dirname(h.PROGRAM), 'Chain.cs');

test('stackTrace ends with the awaiting chain under a label', async t => {
  const dc = await h.client();
  t.after(() => dc.stop());
  const inner = h.lineOf(CHAIN, 'chainInner');
  await h.launch(dc, { args: ['chain'] }, [{ path: CHAIN, breakpoints: [{ line: inner }] }]);
  const stopped = await dc.next('stopped');
  const reply = await dc.stackTraceRequest({ threadId: stopped.body.threadId });
  const frames = reply.body.stackFrames;
  assert.equal(frames[0].name, 'Chain.Inner');
  const label = frames.findIndex(f => f.presentationHint === 'label');
  assert.ok(label > 0, JSON.stringify(frames));
  assert.equal(frames[label].name, '[Async] awaited by');
  const awaiting = frames.slice(label + 1);
  assert.deepEqual(awaiting.map(f => f.name), ['Chain.Middle', 'Chain.Outer']);
  assert.equal(awaiting[0].line, h.lineOf(CHAIN, 'chainMiddle'));
  assert.equal(path.basename(awaiting[0].source.path), 'Chain.cs');
  assert.equal(reply.body.totalFrames, frames.length);
  // The real frames before the label are the stack's own, external code marked.
  assert.ok(frames.slice(1, label).every(f => f.presentationHint === 'subtle'));
});
