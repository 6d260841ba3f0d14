// whisper.cpp, through its prebuilt Node binding, as a second reference for
// our engine: does it load a model file, and how long does its encoder take.
//
//   node whisper_cpp.js <folder holding node_modules> load <model>
//     prints "loaded" and exits 0, or prints the failure and exits 1;
//   node whisper_cpp.js <folder> bench <model> <threads>
//     prints "encode_ms <milliseconds>": one 30 s window through the encoder
//     (whisper.cpp's own encoder benchmark, on the processor).
'use strict';

const path = require('path');

async function main() {
  const [folder, command, model, threads] = process.argv.slice(2);
  if (!folder || !model || (command !== 'load' && command !== 'bench')) {
    console.error('usage: whisper_cpp.js <folder> load|bench <model> [threads]');
    process.exit(2);
  }
  const whisper = require(path.join(folder, 'node_modules', '@fugood', 'whisper.node'));
  let context;
  try {
    context = await whisper.initWhisper({ filePath: model, useGpu: false });
  } catch (error) {
    console.log(`failed: ${error.message}`);
    process.exit(1);
  }
  if (command === 'load') {
    console.log('loaded');
  } else {
    const result = await context.bench(Number(threads || 1));
    console.log(`encode_ms ${result.encodeMs}`);
  }
  await context.release();
}

main().catch((error) => {
  console.log(`failed: ${error.message}`);
  process.exit(1);
});
