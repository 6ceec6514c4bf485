#!/usr/bin/env node
// A test agent-assist server: the reference SockJS server (Debian's node-sockjs) with a strict
// STOMP decoder. It records every frame a client sends as one JSON line, answers CONNECT with
// CONNECTED (asking for client heart-beats when told to), and drops connections on cue.
//
//   node kab_peer.js [--host 127.0.0.1] [--port 0] [--prefix /kab] [--heartbeat MS]
//                    [--record FILE]
//
// It prints "listening PORT" once it listens. Commands on standard input, one a line, each
// answered with "ok COMMAND" on standard output:
//   heartbeat MS        later CONNECTED frames ask for a client heart-beat every MS (0: none)
//   drop                close every open connection
//   down / up           drop everything and refuse new connections / accept them again
//   drop-after N MS     after the N-th utterance message from now (SEND to /set/counseling/message),
//                       close that connection and refuse new ones for MS milliseconds
//
// A record line: {"conn":1,"path":"/kab/000/abcdefgh/websocket","event":"open"|"close"} or
// {"conn":1,"path":...,"kind":"frame","command":"SEND","headers":{...},"body":"...",
//  "json":{...}} or {"conn":1,...,"kind":"heartbeat"} or {"conn":1,...,"error":"what is wrong"}.
'use strict';

// Debian installs node modules under /usr/share/nodejs; a Node.js from elsewhere does not look
// there by itself (and the modules that sockjs requires must be found too).
process.env.NODE_PATH = [process.env.NODE_PATH, '/usr/share/nodejs', '/usr/lib/nodejs']
  .filter(Boolean).join(':');
require('module')._initPaths();
const http = require('http');
const fs = require('fs');
const readline = require('readline');
const sockjs = require('sockjs');

const args = { host: '127.0.0.1', port: 0, prefix: '/kab', heartbeat: 0, record: '' };
for (let i = 2; i < process.argv.length; i += 2) {
  const key = process.argv[i].replace(/^--/, '');
  if (!(key in args) || i + 1 >= process.argv.length) {
    process.stderr.write(`kab_peer: bad option ${process.argv[i]}\n`);
    process.exit(2);
  }
  args[key] = typeof args[key] === 'number' ? Number(process.argv[i + 1]) : process.argv[i + 1];
}

let heartbeat = args.heartbeat;
let downUntil = 0;  // refuse connections until then (Infinity: until "up")
let dropAfter = 0;  // drop after this many utterance messages (0: not armed)
let dropDownMs = 0;
let utterances = 0;
let nextConn = 1;
const open = new Set();

function record(entry) {
  const line = JSON.stringify({ t: Date.now(), ...entry }) + "\n";
  if (args.record) fs.appendFileSync(args.record, line);
  else process.stdout.write(line);
}

const COMMANDS = new Set(['CONNECT', 'STOMP', 'SEND', 'SUBSCRIBE', 'UNSUBSCRIBE', 'ACK', 'NACK',
  'BEGIN', 'COMMIT', 'ABORT', 'DISCONNECT']);

// Decodes one STOMP frame strictly. Returns {command, headers, body} or {error}.
function decodeStomp(text) {
  const bytes = Buffer.from(text, 'utf8');
  let pos = 0;
  const line = () => {
    const lf = bytes.indexOf(0x0a, pos);
    if (lf < 0) return null;
    let end = lf;
    if (end > pos && bytes[end - 1] === 0x0d) end--;
    const s = bytes.toString('utf8', pos, end);
    pos = lf + 1;
    return s;
  };
  const command = line();
  if (command === null) return { error: 'no line end after the command' };
  if (!COMMANDS.has(command)) return { error: `unknown command ${JSON.stringify(command)}` };
  const headers = {};
  for (;;) {
    const h = line();
    if (h === null) return { error: 'headers not ended by an empty line' };
    if (h === '') break;
    const colon = h.indexOf(':');
    if (colon <= 0) return { error: `bad header line ${JSON.stringify(h)}` };
    const name = h.slice(0, colon);
    if (!(name in headers)) headers[name] = h.slice(colon + 1);
  }
  let bodyEnd;
  if ('content-length' in headers) {
    const n = headers['content-length'];
    if (!/^[0-9]+$/.test(n)) return { error: `bad content-length ${JSON.stringify(n)}` };
    bodyEnd = pos + Number(n);
    if (bodyEnd >= bytes.length) return { error: 'content-length runs past the frame' };
    if (bytes[bodyEnd] !== 0) return { error: 'no NUL where content-length says the body ends' };
  } else {
    bodyEnd = bytes.indexOf(0, pos);
    if (bodyEnd < 0) return { error: 'frame not ended by NUL' };
  }
  for (let i = bodyEnd + 1; i < bytes.length; i++) {
    if (bytes[i] !== 0x0a && bytes[i] !== 0x0d) return { error: 'bytes after the NUL' };
  }
  const body = bytes.toString('utf8', pos, bodyEnd);
  if (Buffer.from(body, 'utf8').length !== bodyEnd - pos) return { error: 'body is not UTF-8' };
  return { command, headers, body };
}

const server = sockjs.createServer({ log: () => {}, heartbeat_delay: 25000 });
server.on('connection', (conn) => {
  const id = nextConn++;
  const path = conn.url;
  open.add(conn);
  record({ conn: id, path, event: 'open' });
  conn.on('data', (text) => {
    if (text === '\n' || text === '\r\n') {
      record({ conn: id, path, kind: 'heartbeat' });
      return;
    }
    const f = decodeStomp(text);
    if (f.error) {
      record({ conn: id, path, error: f.error, text });
      return;
    }
    const entry = { conn: id, path, kind: 'frame', command: f.command, headers: f.headers,
      body: f.body };
    if (f.command === 'SEND') {
      if (!('content-length' in f.headers)) {
        record({ conn: id, path, error: 'SEND without content-length', text });
        return;
      }
      try {
        entry.json = JSON.parse(f.body);
      } catch (e) {
        record({ conn: id, path, error: `body is not JSON: ${e.message}`, text });
        return;
      }
    }
    record(entry);
    if (f.command === 'CONNECT' || f.command === 'STOMP') {
      conn.write(`CONNECTED\nversion:1.1\nheart-beat:0,${heartbeat}\n\n\u0000`);
    }
    if (f.command === 'SEND' && f.headers.destination === '/set/counseling/message') {
      utterances++;
      if (dropAfter > 0 && utterances === dropAfter) {
        dropAfter = 0;
        downUntil = Date.now() + dropDownMs;
        conn.close(3000, 'dropped on cue');
      }
    }
  });
  conn.on('close', () => {
    open.delete(conn);
    record({ conn: id, path, event: 'close' });
  });
});

const httpServer = http.createServer();
server.installHandlers(httpServer, { prefix: args.prefix });
// Refusing connections while down: the upgrade request is cut before SockJS sees it.
const upgrades = httpServer.listeners('upgrade');
httpServer.removeAllListeners('upgrade');
httpServer.on('upgrade', (req, socket, head) => {
  if (Date.now() < downUntil) {
    socket.destroy();
    return;
  }
  for (const l of upgrades) l.call(httpServer, req, socket, head);
});

function dropAll() {
  for (const c of [...open]) c.close(3000, 'dropped on cue');
}

readline.createInterface({ input: process.stdin }).on('line', (line) => {
  const [cmd, a, b] = line.trim().split(/\s+/);
  if (cmd === 'heartbeat') heartbeat = Number(a);
  else if (cmd === 'drop') dropAll();
  else if (cmd === 'down') { downUntil = Infinity; dropAll(); }
  else if (cmd === 'up') downUntil = 0;
  else if (cmd === 'drop-after') { dropAfter = utterances + Number(a); dropDownMs = Number(b); }
  else { process.stdout.write(`error ${line}\n`); return; }
  process.stdout.write(`ok ${cmd}\n`);
}).on('close', () => process.exit(0));

httpServer.listen(args.port, args.host, () => {
  process.stdout.write(`listening ${httpServer.address().port}\n`);
});
