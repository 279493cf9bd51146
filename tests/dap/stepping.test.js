// Step in, over and out.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./helper');

test('step in, over and out', async t => {
  const dc = await h.client();
  t.after(() => dc.stop());
  const loop = h.lineOf(h.PROGRAM, 'loop');
  const step = h.lineOf(h.PROGRAM, 'step');
  await h.launch(dc, { args: ['values'] }, [{ path: h.PROGRAM, breakpoints: [{ line: loop }] }]);
  let stopped = await dc.next('stopped');
  const thread = stopped.body.threadId;
  const where = async (request) => {
    const next = dc.next('stopped');
    await request({ threadId: thread });
    stopped = await next;
    assert.equal(stopped.body.reason, 'step');
    return h.topFrame(dc, stopped);
  };
  await dc.setBreakpointsRequest({ source: { path: h.PROGRAM }, breakpoints: [] });

  // A debug build's method starts on its opening brace.
  let top = await where(a => dc.stepInRequest(a));
  assert.deepEqual([top.name, top.line], ['Values.Step', step - 1]);
  top = await where(a => dc.nextRequest(a));
  assert.deepEqual([top.name, top.line], ['Values.Step', step]);
  top = await where(a => dc.nextRequest(a));
  assert.deepEqual([top.name, top.line], ['Values.Step', step + 1]);
  top = await where(a => dc.stepOutRequest(a));
  assert.equal(top.name, 'Values.Run');
  assert.equal(top.line, loop);
  top = await where(a => dc.nextRequest(a));
  // The loop body's closing brace.
  assert.deepEqual([top.name, top.line], ['Values.Run', loop + 1]);
});
