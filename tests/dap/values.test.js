// A stop at a line breakpoint: the stack, the scopes and the variables with
// their parts, as an editor reads them.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./helper');

test('launch to a line breakpoint and read the stack, scopes and variables', async t => {
  const dc = await h.client();
  t.after(() => dc.stop());
  const line = h.lineOf(h.PROGRAM, 'after');
  const [bps] = await h.launch(dc, { args: ['values'] }, [{ path: h.PROGRAM, breakpoints: [{ line }] }]);
  // Nothing is loaded before the program starts: the breakpoint binds later.
  assert.equal(bps[0].verified, false);
  const bound = await dc.next('breakpoint');
  assert.equal(bound.body.breakpoint.id, bps[0].id);
  assert.equal(bound.body.breakpoint.verified, true);
  assert.equal(bound.body.breakpoint.line, line);

  const stopped = await dc.next('stopped');
  assert.equal(stopped.body.reason, 'breakpoint');
  assert.deepEqual(stopped.body.hitBreakpointIds, [bps[0].id]);
  // The program's own module came with its symbols; framework modules without.
  const modules = [];
  for (let m = await dc.next('module'); ; m = await dc.next('module')) {
    modules.push(m.body.module);
    if (m.body.module.name === 'DapApp.dll') break;
  }
  const app = modules[modules.length - 1];
  assert.deepEqual([app.path, app.isUserCode, app.symbolStatus], [h.DLL, true, 'symbols: DapApp.pdb']);
  assert.equal(modules[0].isUserCode, false);

  const trace = await dc.stackTraceRequest({ threadId: stopped.body.threadId });
  const [top, caller] = trace.body.stackFrames;
  assert.equal(top.name, 'Values.Run');
  assert.equal(top.source.path, h.PROGRAM);
  assert.equal(top.line, line);
  assert.equal(top.column, 9);
  assert.equal(caller.name, 'Program.Main');
  assert.equal(caller.line, h.lineOf(h.PROGRAM, 'callValues'));
  // Frames without source are there too, marked as such.
  const outer = trace.body.stackFrames.filter(f => !f.source);
  assert.ok(outer.every(f => f.presentationHint === 'subtle'));
  const page = await dc.stackTraceRequest({ threadId: stopped.body.threadId, startFrame: 1, levels: 1 });
  assert.equal(page.body.stackFrames.length, 1);
  assert.equal(page.body.stackFrames[0].name, caller.name);
  assert.equal(page.body.totalFrames, trace.body.totalFrames);

  // The program's source as the editor may ask for it, and nothing else.
  const source = await dc.sourceRequest({ source: { path: top.source.path }, sourceReference: 0 });
  assert.match(source.body.content, /static class Values/);
  await assert.rejects(dc.sourceRequest({ source: { path: '/etc/passwd' }, sourceReference: 0 }),
                       /not a source file of the program/);

  const vars = await h.locals(dc, top);
  assert.deepEqual(Object.keys(vars), ['point', 'numbers', 'names', 'ages', 'tags', 'error', 'counter']);
  // The same texts and type names as locals shows at the prompt.
  assert.equal(vars.point.value, 'Point { X = 1, Y = 2 }');
  assert.equal(vars.point.type, 'Point');
  assert.equal(vars.numbers.value, 'int[3] { 10, 20, 30 }');
  assert.equal(vars.numbers.type, 'int[]');
  assert.equal(vars.numbers.indexedVariables, 3);
  assert.equal(vars.names.value, 'List<string>(2) ["ann", "bob"]');
  assert.equal(vars.names.type, 'List<string>');
  assert.equal(vars.counter.value, '90');
  assert.equal(vars.counter.variablesReference, 0);

  const fields = await h.children(dc, vars.point);
  assert.deepEqual(fields.map(f => [f.name, f.value, f.type, f.evaluateName]),
                   [['X', '1', 'int', 'point.X'], ['Y', '2', 'int', 'point.Y']]);
  const elements = await h.children(dc, vars.numbers);
  assert.deepEqual(elements.map(e => [e.name, e.value, e.evaluateName]),
                   [['[0]', '10', 'numbers[0]'], ['[1]', '20', 'numbers[1]'], ['[2]', '30', 'numbers[2]']]);
  const paged = await h.children(dc, vars.numbers, { filter: 'indexed', start: 1, count: 1 });
  assert.deepEqual(paged.map(e => [e.name, e.value]), [['[1]', '20']]);
  assert.deepEqual(await h.children(dc, vars.numbers, { filter: 'named' }), []);
  const items = await h.children(dc, vars.names);
  assert.deepEqual(items.map(e => [e.name, e.value]), [['[0]', '"ann"'], ['[1]', '"bob"']]);
  const entries = await h.children(dc, vars.ages);
  assert.deepEqual(entries.map(e => [e.name, e.value]), [['["ann"]', '31'], ['["bob"]', '42']]);
  // Framework collections and exceptions expand into what they mean, not their fields.
  const tags = await h.children(dc, vars.tags);
  assert.deepEqual(tags.map(e => [e.name, e.value]), [['[0]', '"red"']]);
  const error = await h.children(dc, vars.error);
  assert.deepEqual(error.find(p => p.name === 'Message'), { name: 'Message', value: '"bad state"', type: 'string',
                                                            variablesReference: 0, evaluateName: 'error.Message' });

  // References of this stop are refused once the target has moved on.
  const next = dc.next('stopped');
  await dc.nextRequest({ threadId: stopped.body.threadId });
  await next;
  await assert.rejects(dc.variablesRequest({ variablesReference: vars.point.variablesReference }),
                       /no variables reference/);
});

test('evaluate in the debug console, in a watch and on hover', async t => {
  const dc = await h.client();
  t.after(() => dc.stop());
  const line = h.lineOf(h.PROGRAM, 'after');
  await h.launch(dc, { args: ['values'] }, [{ path: h.PROGRAM, breakpoints: [{ line }] }]);
  const stopped = await dc.next('stopped');
  const top = await h.topFrame(dc, stopped);

  const sum = await dc.evaluateRequest({ expression: 'counter + point.Y', frameId: top.id, context: 'repl' });
  assert.equal(sum.body.result, '92');
  assert.equal(sum.body.variablesReference, 0);
  const hover = await dc.evaluateRequest({ expression: 'point', frameId: top.id, context: 'hover' });
  assert.equal(hover.body.result, 'Point { X = 1, Y = 2 }');
  assert.equal(hover.body.type, 'Point');
  const parts = await h.children(dc, hover.body);
  assert.deepEqual(parts.map(p => p.name), ['X', 'Y']);
  const watch = await dc.evaluateRequest({ expression: 'names', frameId: top.id, context: 'watch' });
  assert.equal(watch.body.indexedVariables, 2);
  await assert.rejects(dc.evaluateRequest({ expression: 'nosuch + 1', frameId: top.id, context: 'watch' }),
                       /nosuch/);
  // A line command runs through the line front end.
  const bp = await dc.evaluateRequest({ expression: '-exec info breakpoints', frameId: top.id, context: 'repl' });
  assert.match(bp.body.result, /1\. .*Program\.cs:\d+ +\(hit 1\)/);
  const bt = await dc.evaluateRequest({ expression: '-exec bt', context: 'repl' });
  assert.match(bt.body.result, /^\*#0 Values\.Run\(\) at /);
  // -exec continue is a run request: the stop is reported as usual.
  const done = dc.next('terminated');
  await dc.evaluateRequest({ expression: '-exec continue', context: 'repl' });
  await done;
});

test('setVariable changes what the program sees', async t => {
  const dc = await h.client();
  t.after(() => dc.stop());
  const line = h.lineOf(h.PROGRAM, 'after');
  const answers = await h.launch(dc, { args: ['values'] }, [{ path: h.PROGRAM, breakpoints: [{ line }] }]);
  assert.equal(answers.capabilities.supportsSetVariable, true);
  const stopped = await dc.next('stopped');
  const top = await h.topFrame(dc, stopped);
  const scopes = await dc.scopesRequest({ frameId: top.id });
  const ref = scopes.body.scopes[0].variablesReference;
  const set = await dc.setVariableRequest({ variablesReference: ref, name: 'counter', value: '1000' });
  assert.deepEqual([set.body.value, set.body.type], ['1000', 'int']);
  const vars = await h.locals(dc, (await h.topFrame(dc, stopped)));
  const field = await dc.setVariableRequest({ variablesReference: vars.point.variablesReference, name: 'X', value: '4 + 1' });
  assert.equal(field.body.value, '5');
  await assert.rejects(dc.setVariableRequest({ variablesReference: ref, name: 'counter', value: '"text"' }), /string/);
  await assert.rejects(dc.setVariableRequest({ variablesReference: ref, name: 'nosuch', value: '1' }), /nosuch/);
  const end = dc.next('terminated');
  await dc.continueRequest({ threadId: stopped.body.threadId });
  await end;
  assert.match(dc.text('stdout'), /^total 1005 32219\n/);
});

test('stopAtEntry stops on the first line of the program', async t => {
  const dc = await h.client();
  t.after(() => dc.stop());
  await h.launch(dc, { args: ['values'], stopAtEntry: true });
  const stopped = await dc.next('stopped');
  assert.equal(stopped.body.reason, 'entry');
  const top = await h.topFrame(dc, stopped);
  assert.deepEqual([top.name, top.line], ['Program.Main', h.lineOf(h.PROGRAM, 'entry')]);
  // The entry stop serves once: it is no breakpoint of the user's.
  const info = await dc.evaluateRequest({ expression: '-exec info breakpoints', context: 'repl' });
  assert.match(info.body.result, /no breakpoints/);
  const end = dc.next('terminated');
  await dc.continueRequest({ threadId: stopped.body.threadId });
  await end;
});
