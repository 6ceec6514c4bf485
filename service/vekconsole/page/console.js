'use strict';
// The console page: live calls and the pool from /api/live and /api/sessions, a search of past
// calls, a call's timeline with its waits as bars and its utterances, and a per-minute chart.
// Every text from the records is set with textContent, never as markup.

const state = { token: localStorage.getItem('callbotd-token') || '', live: new Map(), cursor: null, lastQuery: '' };

function el(tag, props = {}, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(props)) {
    if (k === 'class') e.className = v; else if (k === 'text') e.textContent = v; else if (k.startsWith('on')) e.addEventListener(k.slice(2), v); else e.setAttribute(k, v);
  }
  for (const c of children) if (c != null) e.append(c);
  return e;
}

function withToken(url) {
  if (!state.token) return url;
  return url + (url.includes('?') ? '&' : '?') + 'token=' + encodeURIComponent(state.token);
}

async function api(path) {
  const headers = state.token ? { Authorization: 'Bearer ' + state.token } : {};
  const res = await fetch(path, { headers });
  if (res.status === 401) { askToken(); throw new Error('token required'); }
  const body = await res.json();
  if (!res.ok) throw new Error(body.error || res.statusText);
  return body;
}

function askToken() {
  const form = document.getElementById('token-form');
  form.hidden = false;
  document.getElementById('token').focus();
}

function time(ms) { return ms ? new Date(ms).toLocaleTimeString() : ''; }
function dateTime(ms) { return ms ? new Date(ms).toLocaleString() : ''; }
function seconds(ms) { return ms > 0 ? (ms / 1000).toFixed(1) + ' s' : ''; }

// --- live calls and the pool ------------------------------------------------------------------

function renderLive() {
  const body = document.querySelector('#live-calls tbody');
  body.replaceChildren();
  const calls = [...state.live.values()].sort((a, b) => b.call.start - a.call.start);
  for (const { call, lastSaid, fresh } of calls) {
    const row = el('tr', { class: fresh ? 'fresh' : '', 'data-id': call.id, onclick: () => openCall(call.id) },
      el('td', { text: time(call.start) }), el('td', { text: call.caller }), el('td', { text: call.agent }),
      el('td', { text: String(call.turnCount) }), el('td', { text: lastSaid || '' }));
    body.append(row);
  }
  document.getElementById('live-count').textContent = String(calls.length);
}

function connectLive() {
  const stateEl = document.getElementById('live-state');
  const source = new EventSource(withToken('/api/live'));
  source.onopen = () => { stateEl.textContent = 'live'; stateEl.className = 'state on'; };
  source.onerror = () => { stateEl.textContent = 'live: reconnecting'; stateEl.className = 'state off'; };
  source.addEventListener('call-started', (e) => {
    const call = JSON.parse(e.data);
    state.live.set(call.id, { call, lastSaid: '', fresh: true });
    renderLive(); refreshPool(); scheduleChart();
  });
  source.addEventListener('turn', (e) => {
    const { call, turn } = JSON.parse(e.data);
    const entry = state.live.get(call.id) || { call, lastSaid: '' };
    entry.call = call; entry.fresh = false;
    if (turn.text) entry.lastSaid = turn.text;
    if (call.endCause === 'in-progress') state.live.set(call.id, entry);
    renderLive(); refreshPool();
    if (state.open === call.id) openCall(call.id, true);
  });
  source.addEventListener('barge-in', (e) => {
    const call = JSON.parse(e.data);
    const entry = state.live.get(call.id);
    if (entry) { entry.lastSaid = '(barge-in)'; renderLive(); }
  });
  source.addEventListener('call-ended', (e) => {
    const call = JSON.parse(e.data);
    state.live.delete(call.id);
    renderLive(); refreshPool(); scheduleChart();
    if (!state.lastQuery) search(false);
    if (state.open === call.id) openCall(call.id, true);
  });
}

async function refreshPool() {
  try {
    const { sessions } = await api('/api/sessions');
    const pool = document.getElementById('pool');
    pool.replaceChildren(...sessions.map((s) => el('div', { class: s.state, title: `${s.agent} ${s.callId} ${s.step}` },
      el('div', { text: s.agent }), el('div', { text: s.state === 'in-call' ? (s.step || 'in call') : 'idle' }))));
    const busy = sessions.filter((s) => s.state === 'in-call').length;
    document.getElementById('pool-use').textContent = `${busy} / ${sessions.length} in use`;
  } catch (e) { /* shown by the live state */ }
}

// --- past calls -------------------------------------------------------------------------------

function queryOf(form) {
  const params = new URLSearchParams();
  for (const name of ['caller', 'agent', 'endCause', 'text']) {
    const v = form.elements[name].value.trim();
    if (v) params.set(name, v);
  }
  for (const name of ['from', 'to']) {
    const v = form.elements[name].value;
    if (v) params.set(name, String(new Date(v).getTime()));
  }
  return params.toString();
}

async function search(more) {
  const form = document.getElementById('search');
  const query = queryOf(form);
  const params = new URLSearchParams(query);
  params.set('limit', '25');
  if (more && state.cursor) params.set('cursor', state.cursor);
  let page;
  try { page = await api('/api/calls?' + params.toString()); } catch (e) { return; }
  state.lastQuery = query;
  const body = document.querySelector('#calls tbody');
  if (!more) body.replaceChildren();
  for (const c of page.calls) {
    body.append(el('tr', { 'data-id': c.id, onclick: () => openCall(c.id) },
      el('td', { text: dateTime(c.start) }), el('td', { text: c.caller }), el('td', { text: c.agent }),
      el('td', { text: seconds(c.durationMs) }),
      el('td', { class: 'end-' + c.endCause, text: c.endCause + (c.transferTo ? ' → ' + c.transferTo : '') }),
      el('td', { text: String(c.turnCount) })));
  }
  state.cursor = page.next;
  document.getElementById('more').hidden = !page.next;
}

// --- one call's timeline ----------------------------------------------------------------------

function bars(turn, scale) {
  const recognize = Math.max(turn.recognizeMs, 0);
  const wait = Math.max(turn.waitMs - recognize, 0);
  const bot = Math.max(turn.botMs, 0);
  const tts = Math.max(turn.ttsMs, 0);
  const before = (turn.waitMs > 0 ? turn.waitMs : 0) + bot + tts;
  const first = turn.firstByteMs > before ? turn.firstByteMs - before : 0;
  const parts = [['recognize', recognize], ['wait', wait], ['bot', bot], ['tts', tts], ['first', first]];
  const box = el('div', { class: 'bars' });
  for (const [name, ms] of parts) {
    if (ms > 0) box.append(el('span', { class: name, title: `${name} ${ms} ms`, style: `width:${(100 * ms / scale).toFixed(2)}%` }));
  }
  return box;
}

function total(turn) {
  return Math.max(turn.firstByteMs, (turn.waitMs > 0 ? turn.waitMs : 0) + Math.max(turn.botMs, 0) + Math.max(turn.ttsMs, 0), 1);
}

async function openCall(id, quiet) {
  let call;
  try { call = await api('/api/calls/' + encodeURIComponent(id)); } catch (e) { if (!quiet) alert(e.message); return; }
  state.open = call.id;
  const box = document.getElementById('call');
  box.hidden = false;
  document.getElementById('call-title').textContent = `Call ${call.callId || call.id} — ${call.caller} → ${call.agent}`;
  const facts = document.getElementById('call-facts');
  const fact = (k, v) => [el('dt', { text: k }), el('dd', { text: v })];
  facts.replaceChildren(
    ...fact('Started', dateTime(call.start)), ...fact('Answered', time(call.answer)),
    ...fact('Ended', call.end ? time(call.end) : 'in progress'), ...fact('Duration', seconds(call.durationMs)),
    ...fact('End', call.endCause + (call.transferTo ? ' → ' + call.transferTo : '')), ...fact('Turns', String(call.turnCount)),
    ...fact('Bot failures', String(call.botFailures)), ...fact('Station', call.station));
  const scale = Math.max(...call.turns.map(total), 1);
  const list = document.getElementById('timeline');
  list.replaceChildren(...call.turns.map((t) => {
    const head = el('div', { class: 'turn-head' }, el('span', { text: '#' + t.n }), el('span', { class: 'cause', text: t.cause }),
      el('span', { text: time(t.at) }), t.direction === 'TX' ? el('span', { text: 'agent side' }) : null,
      t.bargeIn ? el('span', { class: 'barge', text: 'barge-in' }) : null);
    const item = el('li', { 'data-turn': String(t.n) }, head);
    if (t.hasAudio) {
      const play = el('button', { class: 'play', text: '▶ utterance' });
      play.addEventListener('click', () => {
        const audio = el('audio', { controls: '', src: withToken(`/api/calls/${encodeURIComponent(call.id)}/turns/${t.n}/audio`) });
        play.replaceWith(audio);
        audio.play().catch(() => {});
      });
      head.append(play);
    }
    if (t.cause !== 'init') item.append(el('p', { class: 'said', text: t.text || '(nothing recognised)' }));
    if (t.action || t.announcement) item.append(el('p', { class: 'answered' }, el('span', { class: 'action', text: t.action }), t.announcement));
    if (t.direction !== 'TX') {
      item.append(bars(t, scale));
      const times = [];
      if (t.recognizeMs >= 0) times.push(`recognition ${t.recognizeMs} ms (${t.recognizer})`);
      if (t.waitMs >= 0) times.push(`caller waited ${t.waitMs} ms`);
      if (t.botMs >= 0) times.push(`bot ${t.botMs} ms`);
      if (t.ttsMs >= 0) times.push(`synthesis ${t.ttsMs} ms${t.ttsCached ? ' (cache)' : ''}`);
      if (t.firstByteMs >= 0) times.push(`first byte at ${t.firstByteMs} ms`);
      item.append(el('div', { class: 'times', text: times.join(' · ') }));
    }
    return item;
  }));
  if (!quiet) box.scrollIntoView({ behavior: 'smooth', block: 'start' });
}

// --- the per-minute chart ---------------------------------------------------------------------

let chartTimer = null;
function scheduleChart() { if (!chartTimer) chartTimer = setTimeout(() => { chartTimer = null; drawChart(); }, 1000); }

async function drawChart() {
  const now = Date.now();
  const from = Math.floor((now - 60 * 60000) / 60000) * 60000;
  let minutes;
  try { ({ minutes } = await api(`/api/minutes?from=${from}&to=${now}`)); } catch (e) { return; }
  const canvas = document.getElementById('chart');
  const ratio = window.devicePixelRatio || 1;
  const w = canvas.clientWidth || 560, h = canvas.clientHeight || 150;
  canvas.width = w * ratio; canvas.height = h * ratio;
  const g = canvas.getContext('2d');
  g.scale(ratio, ratio);
  g.clearRect(0, 0, w, h);
  const byMinute = new Map(minutes.map((m) => [m.minute, m]));
  const slots = [];
  for (let t = from; t <= now; t += 60000) slots.push(byMinute.get(t) || { minute: t, calls: 0, meanWaitMs: -1 });
  const maxCalls = Math.max(1, ...slots.map((s) => s.calls));
  const maxWait = Math.max(100, ...slots.map((s) => s.meanWaitMs));
  const left = 28, right = 40, top = 8, bottom = 18;
  const bw = (w - left - right) / slots.length;
  g.font = '10px system-ui'; g.fillStyle = '#6b7687';
  g.fillText(String(maxCalls), 2, top + 8); g.fillText('0', 2, h - bottom);
  g.fillText(maxWait + ' ms', w - right + 2, top + 8);
  g.fillText(new Date(from).toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' }), left, h - 4);
  g.fillText('now', w - right - 18, h - 4);
  g.fillStyle = '#2563eb';
  slots.forEach((s, i) => {
    const bh = (h - top - bottom) * s.calls / maxCalls;
    g.fillRect(left + i * bw + 1, h - bottom - bh, Math.max(bw - 2, 1), bh);
  });
  g.strokeStyle = '#f59e0b'; g.lineWidth = 2; g.beginPath();
  let started = false;
  slots.forEach((s, i) => {
    if (s.meanWaitMs < 0) { started = false; return; }
    const x = left + i * bw + bw / 2, y = h - bottom - (h - top - bottom) * s.meanWaitMs / maxWait;
    if (started) g.lineTo(x, y); else { g.moveTo(x, y); started = true; }
  });
  g.stroke();
}

// --- start ------------------------------------------------------------------------------------

document.getElementById('token-form').addEventListener('submit', (e) => {
  e.preventDefault();
  state.token = document.getElementById('token').value;
  localStorage.setItem('callbotd-token', state.token);
  location.reload();
});
document.getElementById('search').addEventListener('submit', (e) => { e.preventDefault(); search(false); });
document.getElementById('more').addEventListener('click', () => search(true));

(async function start() {
  const params = new URLSearchParams(location.search);
  if (params.get('token')) { state.token = params.get('token'); localStorage.setItem('callbotd-token', state.token); }
  try {
    const { calls } = await api('/api/calls?endCause=in-progress&limit=100&from=' + (Date.now() - 3600000));
    for (const call of calls) state.live.set(call.id, { call, lastSaid: '' });
  } catch (e) { /* no records, or no token yet */ }
  renderLive();
  connectLive();
  refreshPool();
  setInterval(refreshPool, 3000);
  search(false);
  drawChart();
  setInterval(drawChart, 30000);
})();
