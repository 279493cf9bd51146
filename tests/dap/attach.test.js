// Attaching to a program that was started on its own, and letting it go.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const cp = require('node:child_process');
const h = require('./helper');

test('attach by process id, stop at a breakpoint, detach and the program runs on', async t => {
  const app = cp.spawn('dotnet', [h.DLL, 'loop'], { stdio: ['ignore', 'pipe', 'inherit'] });
  t.after(() => app.kill('SIGKILL'));
  await new Promise((resolve, reject) => {
    app.stdout.on('data', d => { if (/looping/.test(d)) resolve(); });
    app.on('exit', () => reject(new Error('the program ended early')));
  });
  const dc = await h.client();
  t.after(() => dc.stop());
  await dc.initializeRequest({ adapterID: 'tavrin' });
  const initialized = dc.waitForEvent('initialized');
  await dc.attachRequest({ processId: app.pid });
  await initialized;
  const spin = h.lineOf(h.PROGRAM, 'spin');
  // The program's modules are loaded: the breakpoint binds at once.
  const set = await dc.setBreakpointsRequest({ source: { path: h.PROGRAM }, breakpoints: [{ line: spin }] });
  assert.equal(set.body.breakpoints[0].verified, true);
  await dc.configurationDoneRequest();
  const stopped = await dc.next('stopped');
  assert.equal(stopped.body.reason, 'breakpoint');
  const top = await h.topFrame(dc, stopped);
  assert.deepEqual([top.name, top.line], ['Loop.Run', spin]);

  await dc.disconnectRequest({});
  dc.ended = true;
  // Detached, the program goes on: its loop still runs and nothing holds it.
  await new Promise(r => setTimeout(r, 300));
  assert.equal(app.exitCode, null);
  const again = await h.client();
  t.after(() => again.stop());
  await again.initializeRequest({ adapterID: 'tavrin' });
  await again.attachRequest({ processId: app.pid });
  await again.setBreakpointsRequest({ source: { path: h.PROGRAM }, breakpoints: [{ line: spin }] });
  await again.configurationDoneRequest();
  assert.equal((await again.next('stopped')).body.reason, 'breakpoint');
});

test('attach to a process that is not there', async t => {
  const dc = await h.client();
  t.after(() => dc.stop());
  await dc.initializeRequest({ adapterID: 'tavrin' });
  await assert.rejects(dc.attachRequest({ processId: 2147483646 }), /cannot attach to process 2147483646/);
  await assert.rejects(dc.attachRequest({}), /missing argument 'processId'/);
});
