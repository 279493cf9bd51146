// Shared by the DAP tests: the paths of the built test program, a client
// with a record of every event, and the launch sequence an editor runs.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { DebugClient } = require('@vscode/debugadapter-testsupport');
const schema = require('./schema');

const TAVRIN = process.env.TAVRIN;
const APP_DIR = process.env.DAP_APP_DIR;
if (!TAVRIN || !APP_DIR) throw new Error('TAVRIN and DAP_APP_DIR must be set (run through ctest)');

const DLL = path.join(APP_DIR, 'out', 'DapApp.dll');
const PROGRAM = path.join(APP_DIR, 'Program.cs');
const LIB = path.join(APP_DIR, 'Lib', 'Greeter.cs');
const PROGRAM_CALLS = path.join(APP_DIR, 'Calls.cs');
const TIMEOUT = 60000;

// The line of the comment marker "// @name" in a source file.
function lineOf(file, marker) {
  const lines = fs.readFileSync(file, 'utf8').split('\n');
  const i = lines.findIndex(l => l.includes('// @' + marker));
  if (i < 0) throw new Error(`no marker @${marker} in ${file}`);
  return i + 1;
}

// Starts tavrin --dap; events are queued as they come, so that none is
// missed between two awaits.
async function client() {
  // tavrin's own messages on standard error go into the test's log.
  const dc = new DebugClient(TAVRIN, '--dap', 'tavrin', undefined, true);
  dc.defaultTimeout = TIMEOUT;
  // Every message tavrin sends is checked against the protocol's schema.
  const dispatch = dc.dispatch.bind(dc);
  dc.dispatch = body => {
    const message = JSON.parse(body);
    schema.check(message);
    // Requests tavrin makes of the client (runInTerminal) go to a handler of their own.
    if (message.type === 'request') dc.emit('request:' + message.command, message);
    else dispatch(body);
  };
  // Answers a request tavrin made.
  dc.respond = (request, success, body) => {
    const text = JSON.stringify({ seq: dc.sequence++, type: 'response', request_seq: request.seq, command: request.command,
                                  success, ...(success ? { body } : { message: String(body) }) });
    dc.outputStream.write(`Content-Length: ${Buffer.byteLength(text)}\r\n\r\n${text}`);
  };
  const queues = new Map();
  const waiters = new Map();
  dc.output = [];
  for (const name of ['stopped', 'breakpoint', 'exited', 'terminated', 'output', 'process', 'continued', 'module']) {
    queues.set(name, []);
    waiters.set(name, []);
    dc.on(name, e => {
      if (name === 'output') dc.output.push(e.body);
      const w = waiters.get(name).shift();
      if (w) w(e);
      else queues.get(name).push(e);
    });
  }
  dc.next = (name, timeout = TIMEOUT) => {
    const q = queues.get(name);
    if (q.length) return Promise.resolve(q.shift());
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no '${name}' event within ${timeout} ms`)), timeout);
      waiters.get(name).push(e => {
        clearTimeout(timer);
        resolve(e);
      });
    });
  };
  // Output of one category received so far, joined.
  dc.text = category => dc.output.filter(o => o.category === category).map(o => o.output).join('');
  // After the session has ended there is nobody to answer the disconnect
  // that stop() sends.
  const stop = dc.stop.bind(dc);
  dc.ended = false;
  dc.stop = () => (dc.ended ? dc.stopAdapter() : stop());
  await dc.start();
  return dc;
}

// initialize, launch, the breakpoints of each source, configurationDone;
// returns the breakpoints as setBreakpoints answered, one array per source.
async function launch(dc, args, sources = []) {
  const init = await dc.initializeRequest({ adapterID: 'tavrin', linesStartAt1: true, columnsStartAt1: true, pathFormat: 'path' });
  const initialized = dc.waitForEvent('initialized');
  await dc.launchRequest({ program: DLL, ...args });
  await initialized;
  const answers = [];
  for (const s of sources)
    answers.push((await dc.setBreakpointsRequest({ source: { path: s.path }, breakpoints: s.breakpoints })).body.breakpoints);
  await dc.configurationDoneRequest();
  answers.capabilities = init.body;
  return answers;
}

// The top frame of the stopped thread of a stopped event.
async function topFrame(dc, stopped) {
  const trace = await dc.stackTraceRequest({ threadId: stopped.body.threadId });
  return trace.body.stackFrames[0];
}

// The variables of the top frame's Locals scope, by name.
async function locals(dc, frame) {
  const scopes = await dc.scopesRequest({ frameId: frame.id });
  const vars = await dc.variablesRequest({ variablesReference: scopes.body.scopes[0].variablesReference });
  return Object.fromEntries(vars.body.variables.map(v => [v.name, v]));
}

async function children(dc, variable, extra = {}) {
  const r = await dc.variablesRequest({ variablesReference: variable.variablesReference, ...extra });
  return r.body.variables;
}

module.exports = { TAVRIN, DLL, PROGRAM, PROGRAM_CALLS, LIB, lineOf, client, launch, topFrame, locals, children };
