// Speech as events, read by the official OpenAI client library's own
// Server-Sent Events reader (openai/streaming), from a running `kelvomar-tts
// serve`: the deltas' audio is the plain answer's, their words are the
// text's, and a failure after the first event reaches the client as the
// library's APIError.
//
//   node openai_stream_test.mjs CLI SOURCE_DIR TMP_DIR
// with KELVOMAR_NODE_MODULES naming the folder setup.sh unpacked.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { requireTestPackage, startServe } from "../support/serve_process.mjs";

const [cli, source, tmpRoot] = process.argv.slice(2);
const openaiModule = requireTestPackage("openai");
const OpenAI = openaiModule.OpenAI ?? openaiModule.default ?? openaiModule;
const { Stream } = requireTestPackage("openai/streaming");

const TEXT = "Hi. It cost 3.14 dollars, in 1999.";
const WORDS = ["Hi", "It", "cost", "3.14", "dollars", "in", "1999"];
const demo = path.join(source, "voices/demo/demo.onnx");
const rate = JSON.parse(fs.readFileSync(`${demo}.json`, "utf8")).audio.sample_rate;

fs.mkdirSync(tmpRoot, { recursive: true });
const tmp = fs.mkdtempSync(path.join(tmpRoot, "openai-stream-"));
let service;
let capped;

const clientOf = (s) => new OpenAI({ baseURL: `${s.base}/v1`, apiKey: "unused", maxRetries: 0, timeout: 60000 });

before(async () => {
  service = await startServe(cli, ["--voice", demo], tmp);
  // Room for "Hi." (0.3 s), not for the whole text.
  capped = await startServe(cli, ["--voice", demo, "--max-audio-seconds", "1"], tmp);
});

after(async () => {
  if (service) await service.stop();
  if (capped) await capped.stop();
});

async function events(client, params) {
  const answer = await client.audio.speech.create({ model: "tts-1", voice: "demo", input: TEXT, ...params });
  assert.equal(answer.headers.get("content-type"), "text/event-stream");
  const out = [];
  for await (const data of Stream.fromSSEResponse(answer, new AbortController())) out.push(data);
  return out;
}

test("the client reads the deltas' audio and words", async () => {
  const client = clientOf(service);
  const plain = Buffer.from(await (await client.audio.speech.create({
    model: "tts-1", voice: "demo", input: TEXT, response_format: "pcm",
  })).arrayBuffer());
  const got = await events(client, { response_format: "pcm", stream_format: "sse" });
  assert.equal(got.at(-1).type, "speech.audio.done");
  const deltas = got.slice(0, -1);
  assert.ok(deltas.length >= 2, `${deltas.length} deltas`);
  assert.ok(deltas.every((d) => d.type === "speech.audio.delta"));
  const audio = Buffer.concat(deltas.map((d) => Buffer.from(d.audio, "base64")));
  assert.ok(audio.equals(plain), `${audio.length} bytes of events, ${plain.length} plain`);
  const words = deltas.flatMap((d) => d.words);
  assert.deepEqual(words.map((w) => w.text), WORDS);
  // Offsets are bytes of the UTF-8 text; this one is ASCII.
  assert.ok(words.every((w) => TEXT.slice(w.offset, w.offset + w.length) === w.text));
  assert.ok(words.every((w, i) => w.start < w.end && (i === 0 || words[i - 1].end <= w.start)));
  assert.ok(Math.abs(got.at(-1).duration - plain.length / 2 / rate) < 0.002);
  assert.ok(deltas.every((d) => d.phonemes === undefined), "phonemes come when asked for");
});

test("a failure after the first event is the library's APIError", async () => {
  const answer = await clientOf(capped).audio.speech.create({
    model: "tts-1", voice: "demo", input: TEXT, response_format: "pcm", stream_format: "sse",
  });
  const seen = [];
  await assert.rejects(
    (async () => {
      for await (const data of Stream.fromSSEResponse(answer, new AbortController())) seen.push(data.type);
    })(),
    (e) => {
      assert.ok(e instanceof OpenAI.APIError, String(e));
      assert.equal(e.code, "input_too_long");
      return true;
    },
  );
  assert.deepEqual(seen, ["speech.audio.delta"]);
});
