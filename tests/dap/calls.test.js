// Code runs from the editor: getters, indexers, calls and ToString() in
// every context of evaluate, display texts in variables, setVariable, and
// Step Out that follows the stopped frame whatever was hovered.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./helper');

// Stopped in C (called by B, by A, by Calls.Run), display texts not bound by the machine's speed.
async function stoppedInC(t) {
  const dc = await h.client();
  t.after(() => dc.stop());
  const line = h.lineOf(h.PROGRAM_CALLS, 'inC');
  await h.launch(dc, { args: ['calls'] }, [{ path: h.PROGRAM_CALLS, breakpoints: [{ line }] }]);
  const stopped = await dc.next('stopped');
  assert.equal(stopped.body.reason, 'breakpoint');
  await dc.evaluateRequest({ expression: '-exec set display-timeout unlimited', context: 'repl' });
  const frames = (await dc.stackTraceRequest({ threadId: stopped.body.threadId })).body.stackFrames;
  return { dc, stopped, frames };
}

test('evaluate runs getters, indexers, methods and ToString() in every context', async t => {
  const { dc, frames } = await stoppedInC(t);
  assert.deepEqual(frames.slice(0, 4).map(f => f.name), ['Calls.C', 'Calls.B', 'Calls.A', 'Calls.Run']);
  const cases = [
    ['order.Count', '3'],
    ['order[1]', '"pear"'],
    ['order.Describe("no")', '"no #7"'],
    ['order.Count + depthB', '5'],
  ];
  for (const context of ['repl', 'watch', 'hover'])
    for (const [expression, result] of cases) {
      const r = await dc.evaluateRequest({ expression, context, frameId: frames[0].id });
      assert.equal(r.body.result, result, `${context}: ${expression}`);
    }
  // In a caller's frame, with its own variables.
  const inA = frames[2].id;
  for (const context of ['repl', 'watch', 'hover']) {
    const r = await dc.evaluateRequest({ expression: 'price.ToString()', context, frameId: inA });
    assert.equal(r.body.result, '"12.5 EUR"', context);
  }
  await assert.rejects(dc.evaluateRequest({ expression: 'depthC', context: 'watch', frameId: inA }), /depthC/);
  // An object result can be expanded.
  const order = await dc.evaluateRequest({ expression: 'order', context: 'watch', frameId: frames[0].id });
  assert.equal(order.body.result, 'Order {Order 7 of 3}');
  assert.ok(order.body.variablesReference > 0);
});

test('variables show display texts as locals does, and setVariable takes any value', async t => {
  const { dc, frames } = await stoppedInC(t);
  const inA = await h.locals(dc, frames[2]);
  assert.equal(inA.order.value, 'Order {Order 7 of 3}');
  assert.equal(inA.price.value, 'Money {12.5 EUR}');
  assert.equal(inA.label.value, '"start"');

  // A string, a call and a field of an object, each read back.
  const set = async (ref, name, value) => (await dc.setVariableRequest({ variablesReference: ref, name, value })).body;
  const scopes = await dc.scopesRequest({ frameId: frames[2].id });
  const localsRef = scopes.body.scopes[0].variablesReference;
  assert.equal((await set(localsRef, 'label', '"changed"')).value, '"changed"');
  assert.equal((await set(localsRef, 'label', 'order.Describe("by call")')).value, '"by call #7"');
  // Fields, then properties read through their getters (not the indexer).
  const fields = await h.children(dc, inA.order);
  assert.deepEqual(fields.map(f => [f.name, f.value]), [['Id', '7'], ['Name', '"first"'],
                   ['items', 'List<string>(3) ["apple", "pear", "fig"]'], ['Count', '3']]);
  assert.deepEqual(fields[3].presentationHint, { kind: 'property' });
  assert.equal(fields[3].evaluateName, 'order.Count');
  assert.equal((await set(inA.order.variablesReference, 'Name', '"second"')).value, '"second"');
  // setExpression assigns to any expression that can be assigned, in the frame named.
  const expr = await dc.send('setExpression', { expression: 'order.Name', value: '"second" + "!"', frameId: frames[0].id });
  assert.equal(expr.body.value, '"second!"');
  await assert.rejects(dc.send('setExpression', { expression: 'order.Count', value: '4', frameId: frames[0].id }),
                       /read only/);
  await assert.rejects(dc.send('setExpression', { expression: 'depthA', value: '1', frameId: 999999 }), /no frame 999999/);
  assert.equal((await set(inA.order.variablesReference, 'Name', '"second"')).value, '"second"');
  const read = async expression => (await dc.evaluateRequest({ expression, context: 'watch', frameId: frames[2].id })).body.result;
  assert.equal(await read('label'), '"by call #7"');
  assert.equal(await read('order.Name'), '"second"');
  // The values written are the program's: it prints them.
  const exited = dc.next('exited');
  await dc.setBreakpointsRequest({ source: { path: h.PROGRAM_CALLS }, breakpoints: [] });
  await dc.continueRequest({ threadId: (await dc.threadsRequest()).body.threads[0].id });
  await exited;
  assert.match(dc.text('stdout'), /^label by call #7 at 12.5 EUR$/m);
  assert.match(dc.text('stdout'), /^name second$/m);
});

test('Step Out follows the stopped frame, whatever frame was hovered', async t => {
  const { dc, stopped, frames } = await stoppedInC(t);
  const thread = stopped.body.threadId;
  const expected = [['Calls.B', 'inB'], ['Calls.A', 'inA'], ['Calls.Run', 'callA']];
  let callers = frames;
  for (const [name, marker] of expected) {
    // A hover in the caller, as an editor sends when the pointer rests there.
    const hover = await dc.evaluateRequest({ expression: 'order.Count', context: 'hover', frameId: callers[1].id });
    assert.equal(hover.body.result, '3');
    const next = dc.next('stopped');
    await dc.stepOutRequest({ threadId: thread });
    const out = await next;
    assert.equal(out.body.reason, 'step');
    callers = (await dc.stackTraceRequest({ threadId: thread })).body.stackFrames;
    assert.deepEqual([callers[0].name, callers[0].line], [name, h.lineOf(h.PROGRAM_CALLS, marker)]);
  }
});

test('unknown and stale thread, frame and variables ids are errors that change nothing', async t => {
  const { dc, stopped, frames } = await stoppedInC(t);
  const thread = stopped.body.threadId;
  const scopes = await dc.scopesRequest({ frameId: frames[0].id });
  const ref = scopes.body.scopes[0].variablesReference;
  const bad = [
    [() => dc.nextRequest({ threadId: 999999 }), /no thread 999999/],
    [() => dc.stepInRequest({ threadId: 999999 }), /no thread 999999/],
    [() => dc.stepOutRequest({ threadId: -1 }), /no thread -1/],
    [() => dc.stackTraceRequest({ threadId: 999999 }), /no thread 999999/],
    [() => dc.scopesRequest({ frameId: 999999 }), /no frame 999999/],
    [() => dc.evaluateRequest({ expression: '1', frameId: 999999 }), /no frame 999999/],
    [() => dc.variablesRequest({ variablesReference: 999999 }), /no variables reference 999999/],
    [() => dc.setVariableRequest({ variablesReference: 999999, name: 'depthC', value: '1' }), /no variables reference/],
  ];
  for (const [request, message] of bad) await assert.rejects(request(), message);
  // Still stopped where it was, with the same frame ids and references.
  const again = (await dc.stackTraceRequest({ threadId: thread })).body.stackFrames;
  assert.deepEqual(again.slice(0, 4).map(f => [f.name, f.line]), frames.slice(0, 4).map(f => [f.name, f.line]));
  assert.ok((await dc.variablesRequest({ variablesReference: ref })).body.variables.some(v => v.name === 'depthB'));
  // Ids handed out before a step are stale after it.
  const next = dc.next('stopped');
  await dc.nextRequest({ threadId: thread });
  await next;
  await assert.rejects(dc.scopesRequest({ frameId: frames[0].id }), /no frame/);
  await assert.rejects(dc.variablesRequest({ variablesReference: ref }), /no variables reference/);
});
