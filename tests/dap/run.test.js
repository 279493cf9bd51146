// The program's run as an editor sees it: its output, a pause, an unhandled
// exception, the end of the session.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./helper');

function gone(pid) {
  try {
    process.kill(pid, 0);
    return false;
  } catch (e) {
    return e.code === 'ESRCH';
  }
}

test('the program\'s output arrives as output events, then its exit code', async t => {
  const dc = await h.client();
  t.after(() => dc.stop());
  await h.launch(dc, { args: ['exit'] });
  const exited = await dc.next('exited');
  assert.equal(exited.body.exitCode, 3);
  await dc.next('terminated');
  // All of the output came before the exit.
  assert.equal(dc.text('stdout'), 'to stdout\n');
  assert.equal(dc.text('stderr'), 'to stderr\n');
});

test('args, cwd and env reach the program', async t => {
  const dc = await h.client();
  t.after(() => dc.stop());
  const os = require('node:os');
  await h.launch(dc, { args: ['env', 'two words'], cwd: os.tmpdir(), env: { DAP_GREETING: 'hi there' } });
  const exited = await dc.next('exited');
  assert.equal(exited.body.exitCode, 0);
  assert.equal(dc.text('stdout'), `args: env|two words\ncwd: ${require('node:fs').realpathSync(os.tmpdir())}\nDAP_GREETING: hi there\n`);
});

test('pause in a loop, look around, and disconnect ends the program', async t => {
  const dc = await h.client();
  t.after(() => dc.stop());
  const looping = new Promise(resolve => dc.on('output', e => { if (/looping/.test(e.body.output)) resolve(); }));
  await h.launch(dc, { args: ['loop'] });
  const proc = await dc.next('process');
  await looping;
  const threads = await dc.threadsRequest();
  assert.ok(threads.body.threads.some(th => th.name === 'Main Thread'));
  const stopped = dc.next('stopped');
  await dc.pauseRequest({ threadId: threads.body.threads[0].id });
  const pause = await stopped;
  assert.equal(pause.body.reason, 'pause');
  const top = await h.topFrame(dc, pause);
  assert.equal(top.name, 'Loop.Run');
  // Threads by their names once the program is stopped.
  const named = (await dc.threadsRequest()).body.threads.map(th => th.name);
  assert.ok(named.includes('dap-worker'), named.join(', '));
  assert.ok(named.includes('Main Thread'), named.join(', '));
  const spins = await dc.evaluateRequest({ expression: 'spins > 0', frameId: top.id, context: 'watch' });
  assert.equal(spins.body.result, 'true');
  // Pausing a paused program changes nothing.
  await dc.pauseRequest({ threadId: pause.body.threadId });
  await assert.rejects(dc.continueRequest({ threadId: pause.body.threadId }).then(() =>
    dc.stackTraceRequest({ threadId: pause.body.threadId })), /running/);

  await dc.disconnectRequest({ terminateDebuggee: true });
  dc.ended = true;
  const pid = proc.body.systemProcessId;
  for (let i = 0; i < 100 && !gone(pid); i++) await new Promise(r => setTimeout(r, 50));
  assert.ok(gone(pid), 'the program ended with the session');
});

test('an unhandled exception stops with its type and message', async t => {
  const dc = await h.client();
  t.after(() => dc.stop());
  await h.launch(dc, { args: ['throw'] });
  const stopped = await dc.next('stopped');
  assert.equal(stopped.body.reason, 'exception');
  const top = await h.topFrame(dc, stopped);
  assert.equal(top.line, h.lineOf(h.PROGRAM, 'throw'));
  const info = await dc.exceptionInfoRequest({ threadId: stopped.body.threadId });
  assert.equal(info.body.exceptionId, 'System.InvalidOperationException');
  assert.equal(info.body.description, 'broken at depth 2');
  assert.equal(info.body.breakMode, 'unhandled');
  const end = dc.next('terminated');
  await dc.terminateRequest();
  await end;
});

// Launch with the exception filters an editor sends before configurationDone.
async function launchWithFilters(dc, args, request) {
  await dc.initializeRequest({ adapterID: 'tavrin' });
  const initialized = dc.waitForEvent('initialized');
  await dc.launchRequest({ program: h.DLL, args });
  await initialized;
  const answer = await dc.setExceptionBreakpointsRequest(request);
  await dc.configurationDoneRequest();
  return answer;
}

test('exception filters: thrown stops at the throw, a condition decides, none lets it go', async t => {
  const caught = h.lineOf(h.PROGRAM, 'caughtThrow');
  {
    const dc = await h.client();
    t.after(() => dc.stop());
    const init = await dc.initializeRequest({ adapterID: 'tavrin' });
    assert.deepEqual(init.body.exceptionBreakpointFilters.map(f => [f.filter, f.default]),
                     [['thrown', false], ['userUnhandled', false], ['unhandled', true]]);
    const initialized = dc.waitForEvent('initialized');
    await dc.launchRequest({ program: h.DLL, args: ['caught'] });
    await initialized;
    const answer = await dc.setExceptionBreakpointsRequest({
      filters: [], filterOptions: [{ filterId: 'thrown', condition: '$exception._message == "caught here"' }] });
    assert.deepEqual(answer.body.breakpoints.map(b => b.verified), [true]);
    await dc.configurationDoneRequest();
    const stopped = await dc.next('stopped');
    assert.equal(stopped.body.reason, 'exception');
    assert.equal((await h.topFrame(dc, stopped)).line, caught);
    const info = await dc.exceptionInfoRequest({ threadId: stopped.body.threadId });
    assert.deepEqual([info.body.exceptionId, info.body.description, info.body.breakMode],
                     ['System.ArgumentException', 'caught here', 'always']);
    const end = dc.next('exited');
    await dc.continueRequest({ threadId: stopped.body.threadId });
    assert.equal((await end).body.exitCode, 0);
    assert.equal(dc.text('stdout'), 'handled caught here\n');
  }
  {
    const dc = await h.client();
    t.after(() => dc.stop());
    await launchWithFilters(dc, ['caught'],
                            { filters: [], filterOptions: [{ filterId: 'thrown', condition: '$exception._message == "other"' }] });
    assert.equal((await dc.next('exited')).body.exitCode, 0);
  }
  {
    // Without the unhandled filter the program dies of its exception unstopped.
    const dc = await h.client();
    t.after(() => dc.stop());
    await launchWithFilters(dc, ['throw'], { filters: [] });
    const exited = await dc.next('exited');
    assert.notEqual(exited.body.exitCode, 0);
    await dc.next('terminated');
    await assert.rejects(dc.next('stopped', 200), /no 'stopped' event/);
  }
});
