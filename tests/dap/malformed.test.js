// Input an editor would never send, written as raw bytes: every case gets an
// error response or an output event and the session goes on, or the session
// ends cleanly; never a crash or a hang.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const cp = require('node:child_process');
const h = require('./helper');
const schema = require('./schema');

// A raw session: frames in, parsed messages out.
function raw() {
  const child = cp.spawn(h.TAVRIN, ['--dap'], { stdio: ['pipe', 'pipe', 'pipe'] });
  let buffer = Buffer.alloc(0);
  const messages = [];
  const waiters = [];
  child.stdout.on('data', chunk => {
    buffer = Buffer.concat([buffer, chunk]);
    for (;;) {
      const end = buffer.indexOf('\r\n\r\n');
      if (end < 0) break;
      const length = Number(/Content-Length: (\d+)/.exec(buffer.subarray(0, end).toString())[1]);
      if (buffer.length < end + 4 + length) break;
      const m = JSON.parse(buffer.subarray(end + 4, end + 4 + length).toString());
      buffer = buffer.subarray(end + 4 + length);
      schema.check(m);
      messages.push(m);
      for (const w of waiters.splice(0)) w();
    }
  });
  const exited = new Promise(resolve => child.on('exit', (code, signal) => resolve({ code, signal })));
  let seq = 0;
  const session = {
    child,
    exited,
    write: bytes => child.stdin.write(bytes),
    send(command, args) {
      const body = JSON.stringify({ seq: ++seq, type: 'request', command, arguments: args });
      child.stdin.write(`Content-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`);
      return seq;
    },
    // The first message (from the start) that satisfies pred.
    async find(pred, timeout = 20000) {
      const until = Date.now() + timeout;
      for (;;) {
        const m = messages.find(pred);
        if (m) return m;
        if (Date.now() > until) throw new Error('no such message; got ' + JSON.stringify(messages));
        await new Promise(resolve => { waiters.push(resolve); setTimeout(resolve, 100); });
      }
    },
    messages: () => messages,
    response(seq) { return session.find(m => m.type === 'response' && m.request_seq === seq); },
    notice(text) { return session.find(m => m.event === 'output' && m.body.output.includes(text)); },
  };
  return session;
}

async function endsCleanly(s) {
  const timer = setTimeout(() => s.child.kill('SIGKILL'), 20000);
  const end = await s.exited;
  clearTimeout(timer);
  assert.deepEqual(end, { code: 0, signal: null });
}

test('requests before initialize, unknown requests and bad arguments get error responses', async () => {
  const s = raw();
  const early = await s.response(s.send('threads'));
  assert.equal(early.success, false);
  assert.match(early.message, /'threads' before initialize/);
  assert.equal((await s.response(s.send('initialize', { adapterID: 'x' }))).success, true);
  const again = await s.response(s.send('initialize', {}));
  assert.match(again.message, /already initialized/);
  const unknown = await s.response(s.send('frobnicate', {}));
  assert.deepEqual([unknown.success, unknown.command, unknown.message], [false, 'frobnicate', "unknown request 'frobnicate'"]);

  const bad = [
    ['launch', { program: 5 }, /argument 'program' must be a path/],
    ['launch', { program: h.DLL, args: 'x' }, /'args' must be an array of strings/],
    ['launch', { program: h.DLL, args: ['a', 7] }, /'args' must be an array of strings/],
    ['launch', { program: h.DLL, env: { A: 1 } }, /env 'A' must be a string or null/],
    ['launch', { program: h.DLL, env: { 'X=Y': 'z' } }, /^env "X=Y" holds '=' in its name$/],
    ['launch', { program: h.DLL, env: { '': 'z' } }, /^env "" is no variable name$/],
    ['launch', { program: h.DLL, env: { 'A\0B': 'z' } }, /^env "A\\0B" holds a NUL character in its name$/],
    ['launch', { program: h.DLL, env: { A: 'x\0y' } }, /^env "A" holds a NUL character in its value$/],
    ['launch', { program: h.DLL, cwd: '/no/such/dir' }, /cwd '\/no\/such\/dir' is not a directory/],
    ['launch', { program: '/no/such/app.dll' }, /does not exist/],
    ['launch', {}, /missing argument 'program'/],
    ['launch', { program: h.DLL, stopAtEntry: 'yes' }, /'stopAtEntry' must be true or false/],
    ['setBreakpoints', {}, /missing argument 'source'/],
    ['setBreakpoints', { source: { path: 'a.cs' }, breakpoints: [{ line: 'ten' }] }, /line number/],
    ['setBreakpoints', { source: { path: 'a.cs' }, breakpoints: [{ line: 3, condition: 4 }] }, /must be strings/],
    ['stackTrace', {}, /missing argument 'threadId'/],
    ['stackTrace', { threadId: 'main' }, /'threadId' must be a thread id/],
    ['variables', { variablesReference: '1' }, /'variablesReference' must be a number/],
    ['evaluate', { expression: ['x'] }, /'expression' must be a string/],
    ['scopes', { frameId: 1 }, /not running/],
    ['continue', { threadId: 1 }, /not running/],
    ['configurationDone', {}, /before launch/],
    ['setExceptionBreakpoints', { filters: ['nonsense'] }, /unknown exception filter "nonsense"/],
    ['stepIn', 7, /arguments of 'stepIn' must be an object/],
  ];
  for (const [command, args, message] of bad) {
    const r = await s.response(s.send(command, args));
    assert.equal(r.success, false, command);
    assert.match(r.message, message, `${command} ${JSON.stringify(args)}`);
  }
  // Still serving.
  assert.equal((await s.response(s.send('threads', {}))).success, true);
  s.child.stdin.end();
  await endsCleanly(s);
});

test('a body that is not JSON, or too big, is reported and skipped', async () => {
  const s = raw();
  s.write('Content-Length: 9\r\n\r\n{"seq": 1');
  await s.notice('not a JSON object');
  s.write('Content-Length: 2\r\n\r\n[]');
  // Nesting that would make the JSON library recurse a million levels deep.
  const deep = '['.repeat(1000000) + ']'.repeat(1000000);
  s.write(`Content-Length: ${deep.length}\r\n\r\n${deep}`);
  await s.notice('nested more than 64 deep');
  // A huge body is read and dropped as it arrives.
  const size = 20 * 1024 * 1024;
  s.write(`Content-Length: ${size}\r\n\r\n`);
  const chunk = Buffer.alloc(1024 * 1024, 'x');
  for (let i = 0; i < 20; i++) s.write(chunk);
  await s.notice(`ignored a message of ${size} bytes`);
  const ok = await s.response(s.send('initialize', {}));
  assert.equal(ok.success, true);
  s.child.stdin.end();
  await endsCleanly(s);
});

const ENDINGS = [
  ['a Content-Length that is not a number', 'Content-Length: ten\r\n\r\n{}'],
  ['a header without Content-Length', 'Content-Type: json\r\n\r\n{}'],
  ['a header that never ends', 'Content-Length: 2\r\n' + 'X: y\r\n'.repeat(3000)],
  ['a body shorter than its Content-Length', 'Content-Length: 100\r\n\r\n{"seq":1}'],
];

for (const [what, bytes] of ENDINGS) {
  test(`${what} ends the session cleanly`, async () => {
    const s = raw();
    s.write(bytes);
    s.child.stdin.end();
    await endsCleanly(s);
  });
}

test('a request without a valid seq is reported, not answered with an invalid request_seq', async () => {
  const s = raw();
  const frame = m => { const body = JSON.stringify(m); s.write(`Content-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`); };
  for (const seq of [0, -4, 'one', 2 ** 40, 1.5, undefined]) {
    frame({ seq, type: 'request', command: 'initialize', arguments: {} });
    await s.notice('ignored a request without a valid seq');
  }
  // Messages of the wrong shape where the input thread looks at them first.
  frame({ seq: 3, type: 5, command: 'cancel' });
  frame({ seq: 4, type: 'request', command: ['cancel'] });
  frame({ seq: 5, type: 'response', command: 'runInTerminal', request_seq: 'x', success: 'yes' });
  frame({ seq: 6, type: 'response', command: 5, request_seq: 0 });
  // 7.0 is the integer 7.
  s.write('Content-Length: 55\r\n\r\n{"seq":7.0,"type":"request","command":"initialize"}    ');
  const r = await s.response(7);
  assert.equal(r.success, true);
  s.child.stdin.end();
  await endsCleanly(s);
  assert.deepEqual(s.messages().filter(m => m.type === 'response').map(m => m.request_seq), [4, 7]);
  assert.equal(s.messages().filter(m => m.event === 'output' && /without a valid seq/.test(m.body.output)).length, 6);
});
