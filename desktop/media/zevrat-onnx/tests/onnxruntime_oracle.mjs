// Test-only: runs a model through onnxruntime-node, the reference our
// interpreter's tests compare against; no product code loads it.
//
//   node onnxruntime_oracle.mjs <job.json>
//
// The job runs the model once per chunk of a raw little-endian float32
// stream and prints the recorded output's values of each run as one line of
// JSON numbers:
//   {
//     "runtime": "<folder holding node_modules/onnxruntime-node>",
//     "model": "<path>",
//     "chunk": { "input": "input", "dims": [1, 480], "samples": "<file.f32>" },
//     "constants": { "sr": { "type": "int64", "dims": [1], "values": [16000] } },
//     "state": { "h": { "from": "hn", "dims": [2, 1, 64] } },
//     "record": "output"
//   }
// A short last chunk is zero-filled; each state input starts at zeros and
// takes the named output of the run before. With "passes": N the stream is
// run N times over, and with "timing": "<file>" the best pass's milliseconds
// per run are written there (for benchmarks).
import { readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";

const job = JSON.parse(readFileSync(process.argv[2], "utf8"));
const require = createRequire(path.join(job.runtime, "package.json"));
const ort = require("onnxruntime-node");
// Its warnings go to standard output, which carries the results.
ort.env.logLevel = "error";

function tensor(type, dims, values) {
  if (type === "int64") return new ort.Tensor("int64", BigInt64Array.from(values.map(BigInt)), dims);
  return new ort.Tensor("float32", Float32Array.from(values), dims);
}

const session = await ort.InferenceSession.create(job.model, {
  graphOptimizationLevel: "all",
  intraOpNumThreads: 1,
  interOpNumThreads: 1,
  executionMode: "sequential",
  logSeverityLevel: 3,
});
const bytes = readFileSync(job.chunk.samples);
const samples = new Float32Array(bytes.buffer, bytes.byteOffset, bytes.byteLength / 4);
const size = job.chunk.dims.reduce((a, b) => a * b, 1);
async function pass() {
  const states = {};
  for (const [name, state] of Object.entries(job.state ?? {}))
    states[name] = new ort.Tensor("float32", new Float32Array(state.dims.reduce((a, b) => a * b, 1)), state.dims);
  const lines = [];
  for (let start = 0; start < samples.length; start += size) {
    const chunk = new Float32Array(size);
    chunk.set(samples.subarray(start, Math.min(start + size, samples.length)));
    const feeds = { [job.chunk.input]: new ort.Tensor("float32", chunk, job.chunk.dims), ...states };
    for (const [name, constant] of Object.entries(job.constants ?? {}))
      feeds[name] = tensor(constant.type, constant.dims, constant.values);
    const results = await session.run(feeds);
    for (const [name, state] of Object.entries(job.state ?? {}))
      states[name] = results[state.from];
    lines.push(JSON.stringify(Array.from(results[job.record].data)));
  }
  return lines;
}

let lines = [];
let best = Infinity;
for (let i = 0; i < (job.passes ?? 1); ++i) {
  const start = performance.now();
  lines = await pass();
  best = Math.min(best, performance.now() - start);
}
if (job.timing) writeFileSync(job.timing, `${best / lines.length}\n`);
process.stdout.write(lines.join("\n") + "\n");
