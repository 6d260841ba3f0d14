// Test-only: runs a model once over whole sequences with onnxruntime-node,
// the reference the deep filter's streamed networks are compared against;
// no product code loads it.
//
//   node sequence_oracle.mjs <job.json>
//
//   {
//     "runtime": "<folder holding node_modules/onnxruntime-node>",
//     "model": "<path>",
//     "inputs": [{ "name": "feat_erb", "dims": [1, 1, 16, 32], "file": "<raw little-endian float32>" }],
//     "outputs": { "e0": "<file to write>" }
//   }
// Each named output's values are written raw, and its dimensions printed as
// one line of JSON: {"e0": [1, 64, 16, 32], ...}. With "passes": N the model
// runs N times and "timing": "<file>" receives the best run's milliseconds
// (for benchmarks).
import { readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";

const job = JSON.parse(readFileSync(process.argv[2], "utf8"));
const require = createRequire(path.join(job.runtime, "package.json"));
const ort = require("onnxruntime-node");
ort.env.logLevel = "error";

const session = await ort.InferenceSession.create(job.model, {
  graphOptimizationLevel: "all",
  intraOpNumThreads: 1,
  interOpNumThreads: 1,
  executionMode: "sequential",
  logSeverityLevel: 3,
});
const feeds = {};
for (const input of job.inputs) {
  const bytes = readFileSync(input.file);
  const values = new Float32Array(bytes.buffer, bytes.byteOffset, bytes.byteLength / 4);
  feeds[input.name] = new ort.Tensor("float32", Float32Array.from(values), input.dims);
}
let results;
let best = Infinity;
for (let i = 0; i < (job.passes ?? 1); ++i) {
  const start = performance.now();
  results = await session.run(feeds);
  best = Math.min(best, performance.now() - start);
}
if (job.timing) writeFileSync(job.timing, `${best}\n`);
const dims = {};
for (const [name, file] of Object.entries(job.outputs)) {
  const result = results[name];
  writeFileSync(file, Buffer.from(result.data.buffer, result.data.byteOffset, result.data.byteLength));
  dims[name] = result.dims;
}
process.stdout.write(JSON.stringify(dims) + "\n");
