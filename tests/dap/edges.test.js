// Evaluation's edges from the editor: a call that cannot be aborted and a
// call that ends the program each give one error response, and the session
// goes on (or ends with the program's code).
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const h = require('./helper');

const EDGES = path.join(path.dirname(h.PROGRAM_CALLS), 'Edges.cs');

async function stoppedInEdges(t) {
  const dc = await h.client();
  t.after(() => dc.stop());
  await h.launch(dc, { args: ['edges'] }, [{ path: EDGES, breakpoints: [{ line: h.lineOf(EDGES, 'edges') }] }]);
  const stopped = await dc.next('stopped');
  await dc.evaluateRequest({ expression: '-exec set eval-timeout 1000', context: 'repl' });
  const frames = (await dc.stackTraceRequest({ threadId: stopped.body.threadId })).body.stackFrames;
  return { dc, stopped, frames };
}

test('a call blocked past its deadline fails once, and the stop keeps its frames and values', async t => {
  const { dc, stopped, frames } = await stoppedInEdges(t);
  const evaluate = expression => dc.evaluateRequest({ expression, context: 'repl', frameId: frames[0].id });
  await assert.rejects(evaluate('Edges.Sleep'), /evaluation timed out/);
  await assert.rejects(evaluate('Edges.Sleep'), /still running an evaluation that could not be aborted/);
  assert.equal((await evaluate('answer + 1')).body.result, '43');
  const after = (await dc.stackTraceRequest({ threadId: stopped.body.threadId })).body.stackFrames;
  assert.equal(after[0].name, frames[0].name);
  assert.equal(after[0].line, frames[0].line);
});

test('a call that exits the program says so and the session ends with its code', async t => {
  const { dc, frames } = await stoppedInEdges(t);
  const exited = dc.next('exited');
  const terminated = dc.next('terminated');
  await assert.rejects(dc.evaluateRequest({ expression: 'Edges.Exit', context: 'repl', frameId: frames[0].id }),
                       /the program exited during the evaluation \(exit code 42\)/);
  assert.equal((await exited).body.exitCode, 42);
  await terminated;
});
