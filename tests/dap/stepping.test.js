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

test('the debug console runs until as a run request and refuses lines that end the session', async t => {
  const dc = await h.client();
  t.after(() => dc.stop());
  const loop = h.lineOf(h.PROGRAM, 'loop');
  await h.launch(dc, { args: ['values'] }, [{ path: h.PROGRAM, breakpoints: [{ line: loop }] }]);
  const stopped = await dc.next('stopped');
  await dc.setBreakpointsRequest({ source: { path: h.PROGRAM }, breakpoints: [] });
  for (const line of ['quit', 'kill', 'detach', 'source /dev/null', 'until 12', 'advance 12']) {
    const r = await dc.evaluateRequest({ expression: '-exec ' + line, context: 'repl' });
    assert.equal(r.body.result, `'${line.split(' ')[0]}' is not available from the debug console`);
  }
  // Bare until stops at the first line past the current one in this frame:
  // the loop body's closing brace, then, from there, the line after the loop.
  const until = async () => {
    const next = dc.next('stopped');
    await dc.evaluateRequest({ expression: '-exec until', context: 'repl' });
    const past = await next;
    assert.equal(past.body.reason, 'step');
    assert.equal(past.body.threadId, stopped.body.threadId);
    return h.topFrame(dc, past);
  };
  let top = await until();
  assert.deepEqual([top.name, top.line], ['Values.Run', loop + 1]);
  top = await until();
  assert.deepEqual([top.name, top.line], ['Values.Run', h.lineOf(h.PROGRAM, 'after')]);
  assert.equal((await h.locals(dc, top)).counter.value, '90');
});
