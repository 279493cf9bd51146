// Breakpoints as editors set them: conditions, hit conditions, logpoints,
// and breakpoints in a library that loads later.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./helper');

test('a condition, a hit condition and a logpoint', async t => {
  const dc = await h.client();
  t.after(() => dc.stop());
  const loop = h.lineOf(h.PROGRAM, 'loop');
  const step = h.lineOf(h.PROGRAM, 'step');
  const after = h.lineOf(h.PROGRAM, 'after');
  const [bps] = await h.launch(dc, { args: ['values'] }, [{
    path: h.PROGRAM,
    breakpoints: [
      { line: loop, logMessage: 'i is {i}, counter {counter}' },
      // Counted hits are those whose condition holds: i = 2, 4, 6 -> the third is i = 6.
      { line: step, condition: 'i % 2 == 0 && i > 0', hitCondition: '3' },
      { line: after, hitCondition: 'often' },
    ],
  }]);
  assert.equal(bps.length, 3);
  assert.equal(bps[2].verified, false);
  assert.match(bps[2].message, /invalid hit condition 'often'/);

  const stopped = await dc.next('stopped');
  assert.equal(stopped.body.reason, 'breakpoint');
  assert.deepEqual(stopped.body.hitBreakpointIds, [bps[1].id]);
  const top = await h.topFrame(dc, stopped);
  assert.equal(top.line, step);
  const i = await dc.evaluateRequest({ expression: 'i', frameId: top.id, context: 'watch' });
  assert.equal(i.body.result, '6');
  // The logpoint printed and went on, with its expressions filled in.
  const logged = dc.text('console');
  assert.match(logged, /^i is 0, counter 0\ni is 1, counter 0\ni is 2, counter 2\n/);
  assert.match(logged, /i is 6, counter 30\n$/);

  // A logpoint never stops: the program runs to its end.
  const end = dc.next('terminated');
  await dc.continueRequest({ threadId: stopped.body.threadId });
  await end;
  assert.match(dc.text('console'), /i is 9, counter 72\n$/);
  assert.match(dc.text('stdout'), /^total 91 32219\n/);
});

test('a breakpoint in a library that is not loaded yet binds when it loads', async t => {
  const dc = await h.client();
  t.after(() => dc.stop());
  const before = h.lineOf(h.PROGRAM, 'beforeLib');
  await h.launch(dc, { args: ['lib'] }, [{ path: h.PROGRAM, breakpoints: [{ line: before }] }]);
  await dc.next('breakpoint');
  const first = await dc.next('stopped');
  assert.equal((await h.topFrame(dc, first)).line, before);

  const greet = h.lineOf(h.LIB, 'greet');
  const set = await dc.setBreakpointsRequest({ source: { path: h.LIB }, breakpoints: [{ line: greet }] });
  const [lib] = set.body.breakpoints;
  assert.equal(lib.verified, false);
  const stopped = dc.next('stopped');
  await dc.continueRequest({ threadId: first.body.threadId });
  const bound = await dc.next('breakpoint');
  assert.deepEqual([bound.body.breakpoint.id, bound.body.breakpoint.verified, bound.body.breakpoint.line],
                   [lib.id, true, greet]);
  const second = await stopped;
  assert.deepEqual(second.body.hitBreakpointIds, [lib.id]);
  const top = await h.topFrame(dc, second);
  assert.equal(top.source.path, h.LIB);
  assert.equal(top.name, 'Greeter.Greet');

  // Clearing a source's breakpoints takes them out of the program.
  await dc.setBreakpointsRequest({ source: { path: h.PROGRAM }, breakpoints: [] });
  const info = await dc.evaluateRequest({ expression: '-exec info breakpoints', context: 'repl' });
  assert.doesNotMatch(info.body.result, /Program\.cs/);
  assert.match(info.body.result, /Greeter\.cs/);
});

test('breakpoints changed while the program runs', async t => {
  const dc = await h.client();
  t.after(() => dc.stop());
  const out = new Promise(resolve => dc.on('output', e => { if (/looping/.test(e.body.output)) resolve(); }));
  await h.launch(dc, { args: ['loop'] });
  await out;
  const spin = h.lineOf(h.PROGRAM, 'spin');
  const set = await dc.setBreakpointsRequest({ source: { path: h.PROGRAM }, breakpoints: [{ line: spin }] });
  assert.equal(set.body.breakpoints[0].verified, true);
  const stopped = await dc.next('stopped');
  assert.equal(stopped.body.reason, 'breakpoint');
  assert.equal((await h.topFrame(dc, stopped)).line, spin);
  // Taken out while it runs again, then the running program is terminated.
  await dc.continueRequest({ threadId: stopped.body.threadId });
  await dc.setBreakpointsRequest({ source: { path: h.PROGRAM }, breakpoints: [] });
  await dc.terminateRequest();
  const exited = await dc.next('exited');
  assert.equal(exited.body.exitCode, 137);  // 128 + SIGKILL
  await dc.next('terminated');
});

test('function breakpoints by method name', async t => {
  const dc = await h.client();
  t.after(() => dc.stop());
  const init = await dc.initializeRequest({ adapterID: 'tavrin' });
  assert.equal(init.body.supportsFunctionBreakpoints, true);
  const initialized = dc.waitForEvent('initialized');
  await dc.launchRequest({ program: h.DLL, args: ['values'] });
  await initialized;
  const set = await dc.setFunctionBreakpointsRequest({ breakpoints: [
    { name: 'Values.Step', hitCondition: '2' },
    { name: 'no:method' },
  ] });
  const [step, bad] = set.body.breakpoints;
  assert.equal(step.verified, false);
  assert.equal(bad.verified, false);
  assert.match(bad.message, /not a method name/);
  await dc.configurationDoneRequest();
  const bound = await dc.next('breakpoint');
  assert.deepEqual([bound.body.breakpoint.id, bound.body.breakpoint.verified, bound.body.breakpoint.source.path],
                   [step.id, true, h.PROGRAM]);
  const stopped = await dc.next('stopped');
  assert.deepEqual(stopped.body.hitBreakpointIds, [step.id]);
  const top = await h.topFrame(dc, stopped);
  assert.equal(top.name, 'Values.Step');
  const i = await dc.evaluateRequest({ expression: 'i', frameId: top.id, context: 'watch' });
  assert.equal(i.body.result, '1');
  // Replacing the set removes the old one: the program runs to its end.
  await dc.setFunctionBreakpointsRequest({ breakpoints: [] });
  const end = dc.next('terminated');
  await dc.continueRequest({ threadId: stopped.body.threadId });
  await end;
});
