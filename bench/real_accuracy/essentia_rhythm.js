// Essentia's RhythmExtractor2013 ("multifeature") on one 16-bit PCM WAV file,
// through the essentia.js package (found through NODE_PATH). Prints one JSON
// line: its bpm, its confidence, the number of beat ticks and the BPM of a
// least-squares line through the ticks (tick i against time).
"use strict";
const fs = require("fs");
const { Essentia, EssentiaWASM } = require("essentia.js");

function readWavMono(path) {
  const b = fs.readFileSync(path);
  if (b.toString("ascii", 0, 4) !== "RIFF" || b.toString("ascii", 8, 12) !== "WAVE")
    throw new Error("not a WAV file");
  let pos = 12, fmt = null;
  while (pos + 8 <= b.length) {
    const id = b.toString("ascii", pos, pos + 4), size = b.readUInt32LE(pos + 4);
    const body = pos + 8;
    if (id === "fmt ") {
      fmt = { format: b.readUInt16LE(body), channels: b.readUInt16LE(body + 2),
              rate: b.readUInt32LE(body + 4), bits: b.readUInt16LE(body + 14) };
    } else if (id === "data") {
      if (!fmt || fmt.bits !== 16) throw new Error("only 16-bit PCM");
      const frames = Math.floor(Math.min(size, b.length - body) / (2 * fmt.channels));
      const out = new Float32Array(frames);
      for (let i = 0; i < frames; i++) {
        let s = 0;
        for (let c = 0; c < fmt.channels; c++) s += b.readInt16LE(body + 2 * (i * fmt.channels + c));
        out[i] = s / (32768 * fmt.channels);
      }
      return { rate: fmt.rate, samples: out };
    }
    pos = body + size + (size & 1);
  }
  throw new Error("no data chunk");
}

function lineBpm(ticks) {
  const n = ticks.length;
  if (n < 3) return null;
  let mk = (n - 1) / 2, mt = 0;
  for (const t of ticks) mt += t;
  mt /= n;
  let sxx = 0, sxy = 0;
  ticks.forEach((t, i) => { sxx += (i - mk) ** 2; sxy += (i - mk) * (t - mt); });
  return 60 / (sxy / sxx);
}

const path = process.argv[2];
const wav = readWavMono(path);
if (wav.rate !== 44100) throw new Error("RhythmExtractor2013 expects 44100 Hz, got " + wav.rate);
const essentia = new Essentia(EssentiaWASM);
const sig = essentia.arrayToVector(wav.samples);
const r = essentia.RhythmExtractor2013(sig, 208, "multifeature", 40);
const ticks = Array.from(essentia.vectorToArray(r.ticks));
console.log(JSON.stringify({ path, bpm: r.bpm, confidence: r.confidence,
                             ticks: ticks.length, line_bpm: lineBpm(ticks) }));
