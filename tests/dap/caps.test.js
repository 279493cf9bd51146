// The requests editors use beside stepping and values: completions in the
// debug console, the modules and source files of the program, the lines a
// breakpoint can stop on.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./helper');

const CAPS = require('node:path').join(require('node:path').dirname(h.PROGRAM), 'Caps.cs');

async function stopAt(dc, marker, args = ['panes']) {
  const line = h.lineOf(CAPS, marker);
  const answers = await h.launch(dc, { args }, [{ path: CAPS, breakpoints: [{ line }] }]);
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
