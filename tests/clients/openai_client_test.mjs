// The official OpenAI client library, pointed at a running `kelvomar-tts
// serve` with no adapter: speech in every format, each decoded by a decoder
// of its own (ffmpeg, flac, opusdec) to the length of the raw samples; the
// voice and model lists; and the errors as the library reads them.
//
//   node openai_client_test.mjs CLI SOURCE_DIR TMP_DIR
// with KELVOMAR_NODE_MODULES naming the folder setup.sh unpacked.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { requireTestPackage, startTwoVoices } from "../support/serve_process.mjs";

const [cli, source, tmpRoot] = process.argv.slice(2);
const openaiModule = requireTestPackage("openai");
const OpenAI = openaiModule.OpenAI ?? openaiModule.default ?? openaiModule;

const TEXT = "The quick brown fox jumps over the lazy dog. It was not amused.";
const DECODE_MS = 60000;

fs.mkdirSync(tmpRoot, { recursive: true });
const tmp = fs.mkdtempSync(path.join(tmpRoot, "openai-"));
let service;
let client;
let rate;

before(async () => {
  ({ service, rate } = await startTwoVoices(cli, source, tmp));
  client = new OpenAI({ baseURL: `${service.base}/v1`, apiKey: "unused", maxRetries: 0, timeout: 60000 });
});

after(async () => {
  if (service) await service.stop();
});

async function speech(params) {
  const answer = await client.audio.speech.create({ model: "tts-1", voice: "demo", input: TEXT, ...params });
  return { headers: answer.headers, bytes: Buffer.from(await answer.arrayBuffer()) };
}

// Samples at the voice's rate, as an independent decoder reads them.
function decodedSamples(format, file) {
  const run = (cmd, args) => execFileSync(cmd, args, { timeout: DECODE_MS, maxBuffer: 1 << 28 });
  const ffmpegPcm = (input) =>
    run("ffmpeg", ["-v", "error", "-i", input, "-f", "s16le", "-ac", "1", "-ar", String(rate), "-"]);
  switch (format) {
    case "wav":
    case "mp3":
      return ffmpegPcm(file).length / 2;
    case "flac":
      return run("flac", ["-d", "-s", "-c", "--force-raw-format", "--endian=little", "--sign=signed", file])
        .length / 2;
    case "opus": {
      // opusdec writes 48 kHz, whatever the rate encoded.
      const wav = `${file}.wav`;
      run("opusdec", ["--quiet", "--rate", "48000", file, wav]);
      return ((fs.statSync(wav).size - 44) / 2) * (rate / 48000);
    }
    default:
      throw new Error(format);
  }
}

test("speech in every format decodes to the length of the raw samples", async () => {
  const pcm = await speech({ response_format: "pcm" });
  assert.equal(pcm.headers.get("content-type"), "audio/pcm");
  const samples = pcm.bytes.length / 2;
  assert.ok(samples > rate, `${samples} samples`);
  // Opus within one frame (20 ms). An MP3 stream has no Info frame to tell
  // the decoder of the encoder's delay (576 samples) and of the padding
  // that fills the last frames (up to two): both stay in what it decodes.
  const mp3Frame = rate >= 32000 ? 1152 : 576;
  const slack = { wav: 0, flac: 0, mp3: 576 + 2 * mp3Frame, opus: Math.ceil(0.02 * rate) };
  const types = { wav: "audio/wav", flac: "audio/flac", mp3: "audio/mpeg", opus: "audio/ogg" };
  for (const format of ["wav", "flac", "opus", "mp3"]) {
    const { headers, bytes } = await speech({ response_format: format });
    assert.equal(headers.get("content-type"), types[format], format);
    // Streamed as it is made: no length is known when the first bytes leave.
    assert.equal(headers.get("transfer-encoding"), "chunked", format);
    const file = path.join(tmp, `speech.${format}`);
    fs.writeFileSync(file, bytes);
    const decoded = decodedSamples(format, file);
    assert.ok(Math.abs(decoded - samples) <= slack[format], `${format}: ${decoded} samples, PCM ${samples}`);
  }
});

test("speed and voice reach the synthesis", async () => {
  const normal = (await speech({ response_format: "pcm" })).bytes.length;
  const fast = (await speech({ response_format: "pcm", speed: 2 })).bytes.length;
  const slow = (await speech({ response_format: "pcm", voice: "slow" })).bytes.length;
  assert.ok(fast < normal * 0.7, `speed 2: ${fast} bytes against ${normal}`);
  assert.ok(slow > normal * 1.5, `the slow voice: ${slow} bytes against ${normal}`);
});

test("the voice and model lists name the served voices", async () => {
  const models = [];
  for await (const m of client.models.list()) models.push(m.id);
  assert.deepEqual(models, ["demo", "slow"]);
  const voices = await client.get("/audio/voices");
  assert.deepEqual(voices.voices.map((v) => [v.id, v.sample_rate]), [["demo", rate], ["slow", rate]]);
});

test("errors come in the API's shape, as the library reads them", async () => {
  const cases = [
    { name: "unknown voice", params: { voice: "alloy" }, status: 404, code: "voice_not_found", param: "voice" },
    { name: "input too long", params: { input: "a".repeat(1 << 20) }, status: 413, code: "input_too_long", param: "input" },
    { name: "speed out of range", params: { speed: 0.1 }, status: 400, code: "invalid_value", param: "speed" },
    { name: "unknown format", params: { response_format: "aac" }, status: 400, code: "unsupported_format", param: "response_format" },
  ];
  for (const c of cases) {
    await assert.rejects(speech(c.params), (e) => {
      assert.ok(e instanceof OpenAI.APIError, `${c.name}: ${e}`);
      assert.equal(e.status, c.status, c.name);
      assert.equal(e.code, c.code, c.name);
      assert.equal(e.param, c.param, c.name);
      assert.equal(e.type, "invalid_request_error", c.name);
      return true;
    });
  }
  // The unknown voice's message names the ones there are.
  await assert.rejects(speech({ voice: "alloy" }), (e) => /demo, slow/.test(e.message));
  // A body the library would never send.
  const answer = await fetch(`${service.base}/v1/audio/speech`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: '{"input": "hi",',
  });
  assert.equal(answer.status, 400);
  assert.equal(answer.headers.get("content-type"), "application/json");
  assert.equal((await answer.json()).error.code, "invalid_json");
});
