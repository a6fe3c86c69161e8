// The page at "/" in a real browser: Debian's chromium, headless, driven by
// playwright-core, against a running `kelvomar-tts serve` with two voices.
// It picks the second voice, speaks a sentence from the keyboard and checks
// that the audio element played audio as long as that voice makes, that a
// refused request shows the service's words, and that the console stayed
// free of errors. The screenshot is kept in the build tree.
//
//   node page_test.mjs CLI SOURCE_DIR TMP_DIR ARTIFACT_DIR
// with KELVOMAR_NODE_MODULES naming the folder setup.sh unpacked.
//
// The package stage runs it against the installed service instead, in a
// booted Debian root whose own chromium is already running: then
// KELVOMAR_PAGE_SERVICE is the service's address and KELVOMAR_PAGE_BROWSER
// the browser's DevTools address, and CLI is "-" (the voices "demo" and
// "slow" are the service's, slow.onnx made by slow_voice.mjs).
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { requireTestPackage, skipUnless, startTwoVoices } from "../support/serve_process.mjs";

const [cli, source, tmpRoot, artifacts] = process.argv.slice(2);
const installed = { service: process.env.KELVOMAR_PAGE_SERVICE, browser: process.env.KELVOMAR_PAGE_BROWSER };
const chromiumPath = (() => {
  try {
    return execFileSync("sh", ["-c", "command -v chromium"]).toString().trim();
  } catch {
    return "";
  }
})();
skipUnless(installed.browser || chromiumPath !== "", "no chromium on PATH (scripts/setup.sh installs Debian's)");
const { chromium } = requireTestPackage("playwright-core");

const SENTENCE = "A page speaks this sentence in the second voice.";
const PLAY_MS = 60000;

fs.mkdirSync(tmpRoot, { recursive: true });
fs.mkdirSync(artifacts, { recursive: true });
const tmp = fs.mkdtempSync(path.join(tmpRoot, "page-"));
let service;
let browser;
let context;
let rate;

// The browser that root's systemd started may still be opening its DevTools
// port: a few tries, at most some 30 s.
async function connectInstalled() {
  for (let attempt = 1; ; attempt++) {
    try {
      return await chromium.connectOverCDP(installed.browser, { timeout: 10000 });
    } catch (e) {
      if (attempt === 10) throw e;
      await new Promise((resolve) => setTimeout(resolve, 2000));
    }
  }
}

before(async () => {
  if (installed.service) {
    service = { base: installed.service };
    rate = JSON.parse(fs.readFileSync(path.join(source, "voices/demo/demo.onnx.json"), "utf8")).audio.sample_rate;
    browser = await connectInstalled();
    console.log(`# the installed service's page in chromium ${browser.version()}`);
    context = browser.contexts()[0] ?? (await browser.newContext());
    return;
  }
  ({ service, rate } = await startTwoVoices(cli, source, tmp));
  // Playwright adds --no-sandbox itself, and takes the profile folder apart
  // from the flags.
  browser = context = await chromium.launchPersistentContext(fs.mkdtempSync(path.join(tmp, "profile-")), {
    executablePath: chromiumPath,
    headless: true,
    args: [
      "--headless",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
});

after(async () => {
  if (browser) await browser.close();
  if (service?.stop) await service.stop();
});

// Seconds of audio the service makes for the sentence in a voice.
async function secondsOf(voice) {
  const q = new URLSearchParams({ voice, text: SENTENCE, format: "pcm" });
  const answer = await fetch(`${service.base}/speak?${q}`);
  assert.equal(answer.status, 200);
  return (await answer.arrayBuffer()).byteLength / 2 / rate;
}

test("the page speaks the sentence in the second voice, and shows a refusal", async () => {
  const page = await context.newPage();
  const problems = [];
  page.on("console", (m) => m.type() === "error" && problems.push(m.text()));
  page.on("pageerror", (e) => problems.push(e.message));
  await page.goto(`${service.base}/`);
  await page.waitForFunction(() => document.querySelectorAll("#voice option").length === 2);
  assert.deepEqual(await page.$$eval("#voice option", (o) => o.map((x) => x.value)), ["demo", "slow"]);

  await page.selectOption("#voice", "slow");
  await page.fill("#text", SENTENCE);
  // The page's first format, Opus, which a browser plays to its end.
  assert.equal(await page.inputValue("#format"), "opus");
  // From the keyboard: Ctrl+Enter in the text speaks.
  await page.focus("#text");
  await page.keyboard.press("Control+Enter");
  await page.waitForFunction(() => document.getElementById("player").ended, null, { timeout: PLAY_MS });
  const played = await page.$eval("#player", (a) => ({
    duration: a.duration,
    played: a.played.length ? a.played.end(a.played.length - 1) : 0,
    src: a.currentSrc,
  }));
  const expected = await secondsOf("slow");
  const other = await secondsOf("demo");
  assert.ok(expected > other * 1.5, `the voices differ: ${expected} s against ${other} s`);
  // Within one Opus frame (20 ms) of what the voice makes, and played to the end.
  assert.ok(Math.abs(played.duration - expected) <= 0.021, `${played.duration} s, the voice makes ${expected} s`);
  assert.ok(Math.abs(played.played - played.duration) < 0.001, `played to ${played.played} s of ${played.duration} s`);
  assert.match(played.src, /voice=slow&.*format=opus/);
  assert.equal(await page.$eval("#download", (a) => a.hidden), false);
  await page.screenshot({ path: path.join(artifacts, "page.png"), fullPage: true });

  // A text beyond what the service takes (256 KiB by default): its refusal
  // is shown, not swallowed.
  await page.fill("#text", "Long. ".repeat(50000));
  await page.click("#speak");
  await page.waitForFunction(() => !document.getElementById("error").hidden, null, { timeout: PLAY_MS });
  assert.match(await page.textContent("#error"), /413/);
  assert.deepEqual(problems.filter((p) => !/413/.test(p)), []);
});
