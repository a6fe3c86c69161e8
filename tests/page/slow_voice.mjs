// Writes the page test's second voice (slow.onnx and its configuration) into
// a directory, for a service the test does not start itself.
//
//   node slow_voice.mjs SOURCE_DIR DIR
import { writeSlowVoice } from "../support/serve_process.mjs";

const [source, dir] = process.argv.slice(2);
writeSlowVoice(source, dir);
