// The requests editors use beside stepping and values: completions in the
// debug console, the modules and source files of the program, the lines a
// breakpoint can stop on.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./helper');

const path = require('node:path');
const CAPS = path.join(path.dirname(h.PROGRAM), 'Caps.cs');

// Launches with the client's own initialize options and stops at marker.
async function stopAt(dc, marker, args = ['panes'], init = {}) {
  const line = h.lineOf(CAPS, marker);
  const capabilities = (await dc.initializeRequest({ adapterID: 'tavrin', linesStartAt1: true, columnsStartAt1: true, ...init })).body;
  const initialized = dc.waitForEvent('initialized');
  await dc.launchRequest({ program: h.DLL, args });
  await initialized;
  await dc.setBreakpointsRequest({ source: { path: CAPS }, breakpoints: [{ line }] });
  await dc.configurationDoneRequest();
  const answers = { capabilities };
  const stopped = await dc.next('stopped');
  const frame = await h.topFrame(dc, stopped);
  assert.equal(frame.line, line);
  return { stopped, frame, capabilities: answers.capabilities };
}

const labels = r => r.body.targets.map(t => t.label);

test('completions offer members after a dot, names alone, and nothing for text that does not parse', async t => {
  const dc = await h.client();
  t.after(() => dc.stop());
  const { frame, capabilities } = await stopAt(dc, 'panes');
  assert.equal(capabilities.supportsCompletionsRequest, true);
  const complete = (text, column = text.length + 1) => dc.send('completions', { text, column, frameId: frame.id });

  const members = await complete('order.');
  for (const [label, type] of [['Owner', 'field'], ['Items', 'field'], ['Count', 'property'], ['Total', 'method'],
                               ['ToString', 'method'], ['GetHashCode', 'method']])
    assert.ok(members.body.targets.some(m => m.label === label && m.type === type), `${label} (${type}) in ${labels(members)}`);
  // No compiler names (backing fields, accessors, constructors).
  assert.ok(!labels(members).some(l => /[<>]|^get_|^\.ctor/.test(l)), labels(members).join(' '));
  assert.deepEqual(labels(await complete('order.ToS')), ['ToString']);
  assert.deepEqual(labels(await complete('order.To')).sort(), ['ToString', 'Total']);
  // The value before the dot may be any expression the evaluator reads.
  assert.ok(labels(await complete('1 + order.Items.')).includes('Capacity'));
  // The cursor decides, not the end of the text.
  assert.deepEqual(labels(await complete('order.Ow + 1', 9)), ['Owner']);

  const names = labels(await complete('o'));
  assert.ok(names.includes('order'), names.join(' '));
  assert.ok(names.includes('object'), names.join(' '));
  const all = await complete('');
  for (const [label, type] of [['big', 'variable'], ['hex', 'variable'], ['true', 'keyword'], ['int', 'keyword'],
                               ['Basket', 'class'], ['Caps', 'class']])
    assert.ok(all.body.targets.some(m => m.label === label && m.type === type), `${label} (${type})`);

  for (const text of ['order..', 'nosuch.', '((.', 'order.Items[.', '"abc".', '5.'])
    assert.deepEqual(labels(await complete(text)), [], text);
  await assert.rejects(dc.send('completions', { text: 'o', column: 2, frameId: 999999 }), /no frame 999999/);
});

test('modules carry their symbols as info modules tells them; sources and breakpoint lines', async t => {
  const dc = await h.client();
  t.after(() => dc.stop());
  // Lines can be asked for before the program runs.
  await dc.initializeRequest({ adapterID: 'tavrin', linesStartAt1: true, columnsStartAt1: true });
  const initialized = dc.waitForEvent('initialized');
  await dc.launchRequest({ program: h.DLL, args: ['panes'] });
  await initialized;
  const panes = h.lineOf(CAPS, 'panes');
  const early = await dc.send('breakpointLocations', { source: { path: CAPS }, line: panes - 3, endLine: panes + 1 });
  // The blank-free lines of Panes from "var order" to the WriteLine after it, each with a sequence point.
  assert.deepEqual(early.body.breakpoints.map(b => b.line), [panes - 3, panes - 2, panes - 1, panes, panes + 1]);
  assert.ok(early.body.breakpoints.every(b => b.column === 9), JSON.stringify(early.body.breakpoints));
  // A line of a method's braces or a comment has none.
  const none = await dc.send('breakpointLocations', { source: { path: CAPS }, line: 1 });
  assert.deepEqual(none.body.breakpoints, []);
  await dc.setBreakpointsRequest({ source: { path: CAPS }, breakpoints: [{ line: panes }] });
  await dc.configurationDoneRequest();
  await dc.next('stopped');

  const modules = (await dc.send('modules', {})).body;
  assert.equal(modules.totalModules, modules.modules.length);
  const app = modules.modules.find(m => m.name === 'DapApp.dll');
  assert.deepEqual([app.path, app.isUserCode, app.symbolStatus, app.symbolFilePath],
                   [h.DLL, true, 'symbols: DapApp.pdb', h.DLL.replace(/\.dll$/, '.pdb')]);
  const corelib = modules.modules.find(m => m.name === 'System.Private.CoreLib.dll');
  assert.match(corelib.symbolStatus, /^none: /);
  // The ids are those the module events gave.
  const page = (await dc.send('modules', { startModule: 1, moduleCount: 2 })).body;
  assert.deepEqual(page.modules.map(m => m.id), modules.modules.slice(1, 3).map(m => m.id));

  // The program's files (the library that loads later is not there yet).
  const sources = (await dc.send('loadedSources', {})).body.sources.map(s => s.path);
  assert.ok(sources.includes(CAPS) && sources.includes(h.PROGRAM), sources.join(' '));
  assert.ok(!sources.includes(h.LIB), sources.join(' '));
  assert.equal(new Set(sources).size, sources.length);
  const after = await dc.send('breakpointLocations', { source: { path: CAPS }, line: panes });
  assert.deepEqual(after.body.breakpoints.map(b => b.line), [panes]);
  await assert.rejects(dc.send('breakpointLocations', { source: { path: CAPS } }), /missing argument 'line'/);
});

test('hex, the clipboard, invalidated after an assignment, and a cancelled evaluation', async t => {
  const dc = await h.client();
  t.after(() => dc.stop());
  const invalidated = [];
  dc.on('invalidated', e => invalidated.push(e.body));
  // Reading values and evaluating change nothing, and say nothing.
  const { frame, capabilities } = await stopAt(dc, 'panes', ['panes'], { supportsInvalidatedEvent: true });
  for (const c of ['supportsValueFormattingOptions', 'supportsClipboardContext', 'supportsCancelRequest'])
    assert.equal(capabilities[c], true, c);
  const evaluate = (expression, extra = {}) => dc.evaluateRequest({ expression, frameId: frame.id, context: 'watch', ...extra });

  // Hex for this request only; texts, characters and enums keep their form.
  const hex = { format: { hex: true } };
  assert.equal((await evaluate('hex', hex)).body.result, '0x000000ff');
  assert.equal((await evaluate('hex + 1L', hex)).body.result, '0x0000000000000100');
  assert.equal((await evaluate('(byte)hex', hex)).body.result, '0xff');
  assert.equal((await evaluate('-1', hex)).body.result, '0xffffffff');
  assert.equal((await evaluate('hex')).body.result, '255');
  const vars = await h.locals(dc, frame);
  const array = await h.children(dc, vars.array, { start: 10, count: 2, ...hex });
  assert.deepEqual(array.map(v => [v.name, v.value]), [['[10]', '0x0000000a'], ['[11]', '0x0000000b']]);
  const plain = await dc.variablesRequest({ variablesReference: (await dc.scopesRequest({ frameId: frame.id })).body.scopes[0].variablesReference, ...hex });
  assert.equal(plain.body.variables.find(v => v.name === 'hex').value, '0x000000ff');
  assert.equal((await h.locals(dc, frame)).hex.value, '255');
  const trace = await dc.stackTraceRequest({ threadId: (await dc.threadsRequest()).body.threads[0].id, format: { hex: true } });
  assert.ok(trace.body.stackFrames.length > 0);

  // The clipboard gets a long string whole; the other contexts cut it.
  const shown = (await evaluate('text')).body.result;
  assert.ok(shown.length < 300 && shown.includes('…'), shown.length);
  const whole = (await evaluate('text', { context: 'clipboard' })).body.result;
  assert.equal(whole, '"' + 'x'.repeat(5000) + 'end"');

  // An assignment tells the client to read its variables again.
  assert.deepEqual(invalidated, []);
  const told = dc.waitForEvent('invalidated');
  const locals = (await dc.scopesRequest({ frameId: frame.id })).body.scopes[0].variablesReference;
  await dc.setVariableRequest({ variablesReference: locals, name: 'hex', value: '7' });
  assert.deepEqual((await told).body, { areas: ['variables'] });
  assert.equal((await evaluate('hex')).body.result, '7');
});

test('a cancelled evaluation ends as one past its deadline, and the session goes on', async t => {
  const dc = await h.client();
  t.after(() => dc.stop());
  const { frame, stopped } = await stopAt(dc, 'panes');
  assert.equal((await dc.evaluateRequest({ expression: 'order.Total()', frameId: frame.id, context: 'repl' })).body.result, '12.5');
  // The call never returns; the cancel arrives while it runs.
  const started = Date.now();
  const pending = dc.send('evaluate', { expression: 'order.Forever()', frameId: frame.id, context: 'repl' })
    .then(() => 'answered', e => e.message);
  await new Promise(resolve => setTimeout(resolve, 500));
  await dc.send('cancel', { requestId: dc.sequence - 1 });
  assert.equal(await pending, 'cancelled');
  // Well before the 5 s deadline of an evaluation.
  assert.ok(Date.now() - started < 4500, `${Date.now() - started} ms`);
  // The program is where it was and can be read and stepped.
  assert.equal((await dc.evaluateRequest({ expression: 'hex', frameId: frame.id, context: 'watch' })).body.result, '255');
  const trace = await dc.stackTraceRequest({ threadId: stopped.body.threadId });
  assert.equal(trace.body.stackFrames[0].line, h.lineOf(CAPS, 'panes'));
  await dc.nextRequest({ threadId: stopped.body.threadId });
  const next = await dc.next('stopped');
  assert.equal((await h.topFrame(dc, next)).line, h.lineOf(CAPS, 'panesNext'));
});

test('disconnect without terminating lets a launched program run on to its own end', async t => {
  const dc = await h.client();
  t.after(() => dc.stop());
  const fs = require('node:fs');
  const os = require('node:os');
  const marker = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'tavrin-detach-')), 'done');
  const { stopped } = await stopAt(dc, 'linger', ['linger', marker]);
  const pid = (await dc.next('process')).body.systemProcessId;
  await dc.disconnectRequest({ terminateDebuggee: false });
  dc.ended = true;
  // It is still running, and finishes its rounds (writing to the pipe that is gone) by itself.
  // The file exists, empty, a moment before its text is in it.
  const text = () => (fs.existsSync(marker) ? fs.readFileSync(marker, 'utf8') : '');
  for (let i = 0; i < 200 && !text().endsWith('rounds'); i++) await new Promise(resolve => setTimeout(resolve, 50));
  assert.equal(text(), 'finished by itself after 20 rounds');
  assert.ok(stopped);
  for (let i = 0; i < 100; i++) {
    try { process.kill(pid, 0); } catch { break; }
    await new Promise(resolve => setTimeout(resolve, 50));
  }
  assert.throws(() => process.kill(pid, 0));
});
