// Every thread of the stop: the threads the client was told of, each one's
// stack, and a step on the thread the request names.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./helper');

test('every thread has its stack, and next steps the thread it names', async t => {
  const dc = await h.client();
  t.after(() => dc.stop());
  const told = new Set();
  dc.on('thread', e => {
    if (e.body.reason === 'started') told.add(e.body.threadId);
    else told.delete(e.body.threadId);
  });
  const ready = h.lineOf(h.PROGRAM_CALLS, 'workersReady');
  const spin = h.lineOf(h.PROGRAM_CALLS, 'workerSpin');
  await h.launch(dc, { args: ['workers'] }, [{ path: h.PROGRAM_CALLS, breakpoints: [{ line: ready }] }]);
  const stopped = await dc.next('stopped');
  const main = stopped.body.threadId;

  const threads = (await dc.threadsRequest()).body.threads;
  for (const thread of threads) assert.ok(told.has(thread.id), `thread ${thread.id} was not announced`);
  const byName = name => threads.find(th => th.name === name);
  const workers = [byName('worker-one'), byName('worker-two')];
  assert.ok(workers.every(Boolean), JSON.stringify(threads));

  // Each worker's own frames, with names, paging and totalFrames as for the stopped thread.
  for (const worker of workers) {
    const trace = (await dc.stackTraceRequest({ threadId: worker.id })).body;
    const spinning = trace.stackFrames.find(f => f.name === 'Workers.Spin');
    assert.ok(spinning, JSON.stringify(trace.stackFrames.map(f => f.name)));
    assert.equal(spinning.source.path, h.PROGRAM_CALLS);
    assert.ok(trace.totalFrames >= trace.stackFrames.length);
    const page = (await dc.stackTraceRequest({ threadId: worker.id, startFrame: 0, levels: 1 })).body;
    assert.equal(page.stackFrames.length, 1);
    assert.equal(page.totalFrames, trace.totalFrames);
    // Its variables too.
    const vars = await h.locals(dc, spinning);
    assert.ok(vars.who, JSON.stringify(Object.keys(vars)));
  }
  const who = async thread => {
    const frames = (await dc.stackTraceRequest({ threadId: thread })).body.stackFrames;
    const spinning = frames.find(f => f.name === 'Workers.Spin');
    return (await dc.evaluateRequest({ expression: 'who', context: 'watch', frameId: spinning.id })).body.result;
  };
  assert.deepEqual([await who(workers[0].id), await who(workers[1].id)], ['"one"', '"two"']);
  // Reading other threads moved nothing: the stopped thread is where it stopped.
  const top = await h.topFrame(dc, stopped);
  assert.deepEqual([top.name, top.line], ['Workers.Run', ready]);

  // next on a worker steps that worker, within its loop.
  const next = dc.next('stopped');
  await dc.nextRequest({ threadId: workers[1].id });
  const stepped = await next;
  assert.equal(stepped.body.reason, 'step');
  assert.equal(stepped.body.threadId, workers[1].id);
  const frame = (await dc.stackTraceRequest({ threadId: workers[1].id })).body.stackFrames[0];
  assert.equal(frame.name, 'Workers.Spin');
  assert.ok(frame.line >= spin - 2 && frame.line <= spin + 1, `line ${frame.line}`);
  assert.equal(await who(workers[1].id), '"two"');
  assert.notEqual(main, workers[1].id);
});
