// A program that reads its standard input, launched in the client's
// terminal through runInTerminal: here the terminal is a real
// pseudo-terminal that script(1) opens, as an editor's would be.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const cp = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const h = require('./helper');

const quote = s => `'${s.replace(/'/g, `'\\''`)}'`;

async function start(dc, runsTerminals, extra = {}) {
  await dc.initializeRequest({ adapterID: 'tavrin', linesStartAt1: true, columnsStartAt1: true,
                               supportsRunInTerminalRequest: runsTerminals });
  const initialized = dc.waitForEvent('initialized');
  await dc.launchRequest({ program: h.DLL, args: ['echo'], console: 'integratedTerminal', ...extra });
  await initialized;
  await dc.configurationDoneRequest();
}

test('a program run in the client terminal reads what is typed there', async t => {
  const dc = await h.client();
  t.after(() => dc.stop());
  const out = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'tavrin-terminal-test-')), 'read');
  // The client starts the terminal as the request comes, as an editor does.
  let request, shell, screen = '', closed;
  dc.once('request:runInTerminal', r => {
    request = r;
    shell = cp.spawn('script', ['-qfec', r.arguments.args.map(quote).join(' '), '/dev/null'],
                     { cwd: r.arguments.cwd, stdio: ['pipe', 'pipe', 'inherit'] });
    shell.stdout.on('data', d => { screen += d; });
    closed = new Promise(resolve => shell.on('exit', resolve));
    dc.respond(r, true, { shellProcessId: shell.pid });
  });
  const ended = dc.next('terminated');
  await start(dc, true, { env: { ECHO_OUT: out } });
  assert.equal(request.arguments.kind, 'integrated');
  assert.equal(request.arguments.args[1], '--dap-terminal');
  shell.stdin.write('hello there\n');
  await ended;
  // The relay ends with the program, and the terminal with it.
  assert.equal(await closed, 0);
  assert.equal(fs.readFileSync(out, 'utf8'), 'read hello there');
  assert.match(screen, /echo: hello there/);
  // Nothing of the program came as output events: it wrote to its terminal.
  assert.doesNotMatch(dc.text('stdout'), /echo:/);
});

test('without a terminal from the client, the program runs in the debug console', async t => {
  const dc = await h.client();
  t.after(() => dc.stop());
  const ended = dc.next('terminated');
  await start(dc, false);
  await ended;
  assert.match(dc.text('console'), /the client cannot run a terminal/);
  assert.equal(dc.text('stdout'), 'echo: \n');
});

test('a client that cannot run the terminal fails the launch with its reason', async t => {
  const dc = await h.client();
  t.after(() => dc.stop());
  dc.once('request:runInTerminal', r => dc.respond(r, false, 'no terminal here'));
  await dc.initializeRequest({ adapterID: 'tavrin', supportsRunInTerminalRequest: true });
  const initialized = dc.waitForEvent('initialized');
  await dc.launchRequest({ program: h.DLL, args: ['echo'], console: 'externalTerminal' });
  await initialized;
  await assert.rejects(dc.configurationDoneRequest(), /could not run the terminal: no terminal here/);
  await assert.rejects(dc.launchRequest({ program: h.DLL, console: 'somewhere' }), /already been launched/);
});
