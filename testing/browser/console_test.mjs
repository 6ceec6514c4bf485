// The console page in a real browser (Debian's chromium through playwright-core): the page opens,
// calls placed by callsim appear live, one of them is opened from the search, its timeline shows
// the turns with their waits, an utterance plays, and a screenshot is saved.
//
//   node console_test.mjs CONSOLE_URL TOKEN SCREENSHOT -- CALLSIM ARGS...
import { spawn, execFileSync } from 'node:child_process';
import { chromium } from 'playwright-core';

const [url, token, screenshot, dashdash, ...callsim] = process.argv.slice(2);
if (!url || dashdash !== '--' || callsim.length === 0) {
  console.error('usage: node console_test.mjs CONSOLE_URL TOKEN SCREENSHOT -- CALLSIM ARGS...');
  process.exit(2);
}

function fail(why) {
  console.error('console test: ' + why);
  process.exitCode = 1;
  throw new Error(why);
}

// Debian's chromium, wherever PATH has it.
function chromiumPath() {
  for (const name of ['chromium', 'chromium-browser']) {
    try { return execFileSync('sh', ['-c', `command -v ${name}`]).toString().trim(); } catch (e) { /* next */ }
  }
  fail('no chromium on PATH (Debian package chromium)');
}

const browser = await chromium.launch({
  executablePath: chromiumPath(),
  args: ['--autoplay-policy=no-user-gesture-required'],
});
let passed = false;
try {
  const page = await browser.newPage({ viewport: { width: 1440, height: 1000 } });
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(`${url}/console?token=${encodeURIComponent(token)}`);
  await page.waitForSelector('#live-state.on', { timeout: 20000 });

  // Calls in progress show in the live list while callsim runs.
  const sim = spawn(callsim[0], callsim.slice(1), { stdio: ['ignore', 'pipe', 'pipe'] });
  let simOut = '';
  sim.stdout.on('data', (d) => { simOut += d; });
  sim.stderr.on('data', (d) => { simOut += d; });
  const simDone = new Promise((resolve) => sim.on('exit', (code) => resolve(code)));
  await page.waitForFunction(() => Number(document.getElementById('live-count').textContent) > 0, null, { timeout: 30000 });
  const liveRows = await page.locator('#live-calls tbody tr').count();
  await page.waitForFunction(() => document.querySelector('#pool .in-call') !== null, null, { timeout: 10000 })
    .catch(() => fail('the pool never showed a session in a call'));
  const code = await simDone;
  if (code !== 0) fail(`callsim exited ${code}:\n${simOut}`);
  await page.waitForFunction(() => Number(document.getElementById('live-count').textContent) === 0, null, { timeout: 30000 });

  // The ended calls are in the search; open one.
  await page.click('#search button[type=submit]');
  await page.waitForFunction(() => document.querySelectorAll('#calls tbody tr').length >= 2, null, { timeout: 20000 });
  await page.locator('#calls tbody tr').first().click();
  await page.waitForSelector('#timeline li .said', { timeout: 20000 });
  const turns = await page.locator('#timeline li').count();
  if (turns < 3) fail(`the call shows ${turns} turns, 3 expected`);
  const bars = await page.locator('#timeline .bars span').count();
  if (bars === 0) fail('no wait bars in the timeline');

  // Play the caller's utterance.
  await page.locator('#timeline button.play').first().click();
  const played = await page.waitForFunction(() => {
    const a = document.querySelector('#timeline audio');
    return a && !a.error && a.readyState >= 2 && a.duration > 0 && (a.currentTime > 0 || a.ended) ? a.duration : false;
  }, null, { timeout: 20000 }).catch(() => null);
  if (!played) {
    const state = await page.evaluate(() => { const a = document.querySelector('#timeline audio'); return a ? `readyState ${a.readyState} error ${a.error && a.error.code}` : 'no audio element'; });
    fail('the utterance did not play: ' + state);
  }
  const seconds = await played.jsonValue();

  await page.evaluate(() => window.scrollTo(0, 0));
  await page.screenshot({ path: screenshot, fullPage: true });
  if (errors.length) fail('script errors on the page: ' + errors.join('; '));
  console.log(`console test: ${liveRows} live call(s) seen, ${turns} turns shown, utterance of ${seconds.toFixed(2)} s played, screenshot ${screenshot}`);
  passed = true;
} finally {
  await browser.close();
}
process.exit(passed ? 0 : 1);
