// Containers of every kind say how many items they have and are read page
// by page: an editor pages through 10,000 entries to the last one, and a
// reply without paging says what it left out.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const h = require('./helper');

const CAPS = path.join(path.dirname(h.PROGRAM), 'Caps.cs');

test('every container is paged with start and count, to its last item', async t => {
  const dc = await h.client();
  t.after(() => dc.stop());
  await h.launch(dc, { args: ['panes'] }, [{ path: CAPS, breakpoints: [{ line: h.lineOf(CAPS, 'panes') }] }]);
  const frame = await h.topFrame(dc, await dc.next('stopped'));
  const vars = await h.locals(dc, frame);

  // Every container announces its items, whatever its kind.
  const counts = Object.fromEntries(['big', 'list', 'gappy', 'set', 'queue', 'sorted', 'array']
    .map(n => [n, vars[n].indexedVariables]));
  assert.deepEqual(counts, { big: 10000, list: 10000, gappy: 200, set: 3, queue: 4, sorted: 2, array: 2500 });

  const page = (v, start, count) => h.children(dc, v, { filter: 'indexed', start, count });
  // The pages an editor asks for, as it pages 100 at a time, down to the last.
  const rows = [
    ['big', 0, 2, [['["k0"]', '0'], ['["k1"]', '1']]],
    ['big', 9998, 100, [['["k9998"]', '9998'], ['["k9999"]', '9999']]],
    ['list', 9999, 100, [['[9999]', '29997']]],
    ['array', 2499, 1, [['[2499]', '2499']]],
    // Removed entries leave gaps in a dictionary's storage: the items are counted live.
    ['gappy', 0, 3, [['[1]', '"v1"'], ['[2]', '"v2"'], ['[4]', '"v4"']]],
    ['gappy', 199, 5, [['[299]', '"v299"']]],
    ['queue', 1, 2, [['[1]', '2'], ['[2]', '3']]],
    ['sorted', 1, 1, [['["b"]', '2']]],
    ['set', 2, 10, [['[2]', '7']]],
    ['big', 10000, 10, []],
  ];
  for (const [name, start, count, want] of rows)
    assert.deepEqual((await page(vars[name], start, count)).map(v => [v.name, v.value]), want, `${name} ${start}+${count}`);

  // Paging through the whole dictionary in editor-sized pages meets every key once, in order.
  const keys = [];
  for (let start = 0; start < 10000; start += 1000)
    for (const v of await page(vars.big, start, 1000)) keys.push(v.name);
  assert.equal(keys.length, 10000);
  assert.equal(new Set(keys).size, 10000);
  assert.equal(keys[9999], '["k9999"]');
  // Items can be read again by the expression the editor is handed.
  const entry = (await page(vars.big, 9999, 1))[0];
  assert.equal((await dc.evaluateRequest({ expression: entry.evaluateName, frameId: frame.id, context: 'watch' })).body.result, '9999');
  const last = (await page(vars.list, 9999, 1))[0];
  assert.equal(last.evaluateName, 'list[9999]');
  assert.equal((await dc.evaluateRequest({ expression: last.evaluateName, frameId: frame.id, context: 'watch' })).body.result, '29997');

  // A container's items are indexed; none of them is named.
  assert.deepEqual(await h.children(dc, vars.big, { filter: 'named' }), []);
  // Without paging the reply is cut, and says so in its last row.
  const unpaged = await h.children(dc, vars.big);
  assert.equal(unpaged.length, 1001);
  assert.equal(unpaged[999].name, '["k999"]');
  assert.deepEqual([unpaged[1000].value, unpaged[1000].variablesReference], ['9000 more of 10000 (read them with start and count)', 0]);
  const all = await h.children(dc, vars.set);
  assert.deepEqual(all.map(v => v.value), ['5', '6', '7']);
  // An evaluated container is paged the same way.
  const evaluated = await dc.evaluateRequest({ expression: 'list', frameId: frame.id, context: 'watch' });
  assert.equal(evaluated.body.indexedVariables, 10000);
  assert.deepEqual((await h.children(dc, evaluated.body, { start: 5000, count: 1 })).map(v => v.value), ['15000']);
});
