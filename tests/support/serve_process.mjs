// A running `kelvomar-tts serve` for the Node tests: started on a free
// loopback port, awaited until it says it listens (bounded), stopped at the
// end; and the Node packages setup.sh unpacked, loaded from their folder.
import { spawn } from "node:child_process";
import fs from "node:fs";
import { createRequire } from "node:module";
import net from "node:net";
import path from "node:path";

const START_MS = 30000;

// Ends the test program as skipped (77), saying why, when it cannot run here.
export function skipUnless(condition, why) {
  if (condition) return;
  console.log(`skipped: ${why}`);
  process.exit(77);
}

// The packages in KELVOMAR_NODE_MODULES (scripts/setup.sh --node-modules).
export function requireTestPackage(name) {
  const folder = process.env.KELVOMAR_NODE_MODULES;
  if (!folder) throw new Error("KELVOMAR_NODE_MODULES is not set");
  return createRequire(path.join(folder, "noop.js"))(name);
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Starts the service with args (voices and options) and resolves once it
// listens: { port, base, log(), stop() }.
export async function startServe(cli, args, cwd) {
  const port = await freePort();
  const proc = spawn(cli, ["serve", "--port", String(port), ...args], {
    cwd,
    stdio: ["ignore", "ignore", "pipe"],
  });
  let log = "";
  proc.stderr.on("data", (d) => (log += d.toString()));
  const exited = new Promise((resolve) => proc.once("exit", resolve));
  const listening = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`serve did not listen in time:\n${log}`)), START_MS);
    const check = () => {
      if (log.includes(`listening on http://127.0.0.1:${port}`)) {
        clearTimeout(timer);
        resolve();
      }
    };
    proc.stderr.on("data", check);
    exited.then((code) => {
      clearTimeout(timer);
      reject(new Error(`serve exited with ${code} before it listened:\n${log}`));
    });
  });
  await listening;
  return {
    port,
    base: `http://127.0.0.1:${port}`,
    log: () => log,
    async stop() {
      if (proc.exitCode === null) proc.kill("SIGTERM");
      const timer = setTimeout(() => proc.kill("SIGKILL"), 10000);
      await exited;
      clearTimeout(timer);
    },
  };
}

// The second voice of the page and speech tests, written into dir as
// slow.onnx and slow.onnx.json: the demo voice's model under another name,
// with a configuration that speaks twice as slowly, so that audio of the wrong
// voice has the wrong length. { model, rate }.
export function writeSlowVoice(source, dir) {
  const demo = path.join(source, "voices/demo/demo.onnx");
  const model = path.join(dir, "slow.onnx");
  fs.copyFileSync(demo, model);
  const config = JSON.parse(fs.readFileSync(`${demo}.json`, "utf8"));
  config.inference.length_scale = (config.inference.length_scale ?? 1) * 2;
  fs.writeFileSync(`${model}.json`, JSON.stringify(config));
  return { model, rate: config.audio.sample_rate };
}

// The service with two voices: the demo voice ("demo") and the slow one
// ("slow"). { service, rate }.
export async function startTwoVoices(cli, source, tmp) {
  const { model, rate } = writeSlowVoice(source, tmp);
  const demo = path.join(source, "voices/demo/demo.onnx");
  const service = await startServe(cli, ["--voice", demo, "--voice", model], tmp);
  return { service, rate };
}
