// Checks the oracle's decoders (encoding.js) against the Encoding standard's data files before
// the differential run trusts them: every label, every byte of each single-byte encoding, and
// every pointer of each multi-byte index through the byte sequence that reaches it.
// Usage: node check_encoding.js DATA_DIR; prints the mismatches and exits 1 if there are any.
'use strict';

const fs = require('fs');
const path = require('path');

const dataDir = process.argv[2];
const encoding = require('./encoding').create(dataDir);

function readIndex(name) {
  const entries = [];
  for (const line of fs.readFileSync(path.join(dataDir, `index-${name}.txt`), 'utf8').split('\n')) {
    if (line.trim() === '' || line.startsWith('#')) continue;
    const [pointer, codePoint] = line.trim().split(/\s+/);
    entries.push([Number(pointer), parseInt(codePoint, 16)]);
  }
  return entries;
}

let mismatches = 0;
let checked = 0;
function expect(what, actual, expected) {
  ++checked;
  if (actual === expected) return;
  if (++mismatches <= 20) console.log(`${what}: ${JSON.stringify(actual)}, expected ${JSON.stringify(expected)}`);
}
const codePoints = (text) => [...text].map((c) => c.codePointAt(0).toString(16)).join(' ');

for (const group of JSON.parse(fs.readFileSync(path.join(dataDir, 'encodings.json'), 'utf8'))) {
  for (const {name, labels} of group.encodings) {
    for (const label of labels) expect(`label ${label}`, encoding.getEncoding(` ${label.toUpperCase()}\t`), name.toLowerCase());
    if (group.heading !== 'Legacy single-byte encodings') continue;
    const index = new Map(readIndex(name === 'ISO-8859-8-I' ? 'iso-8859-8' : name.toLowerCase()));
    for (let byte = 0; byte < 256; byte++) {
      const expected = byte < 0x80 ? byte : index.has(byte - 0x80) ? index.get(byte - 0x80) : 0xfffd;
      expect(`${name} byte ${byte}`, codePoints(encoding.decode(Uint8Array.of(byte), name.toLowerCase())),
             expected.toString(16));
    }
  }
}

// The bytes that reach each pointer, as the decoders' steps compute the pointer.
const twoBytes = (divisor, leadOffset, trailOffset) => (pointer) => {
  const trail = pointer % divisor;
  return [Math.floor(pointer / divisor) + leadOffset, trail + trailOffset(trail)];
};
const multiByte = [
  ['gb18030', 'gb18030', twoBytes(190, 0x81, (t) => t < 0x3f ? 0x40 : 0x41)],
  ['gbk', 'gb18030', twoBytes(190, 0x81, (t) => t < 0x3f ? 0x40 : 0x41)],
  ['big5', 'big5', twoBytes(157, 0x81, (t) => t < 0x3f ? 0x40 : 0x62)],
  ['euc-kr', 'euc-kr', twoBytes(190, 0x81, () => 0x41)],
  ['euc-jp', 'jis0208', (p) => p < 94 * 94 ? twoBytes(94, 0xa1, () => 0xa1)(p) : null],
  ['euc-jp', 'jis0212', (p) => [0x8f, ...twoBytes(94, 0xa1, () => 0xa1)(p)]],
  ['iso-2022-jp', 'jis0208', (p) => p < 94 * 94 ? [0x1b, 0x24, 0x42, ...twoBytes(94, 0x21, () => 0x21)(p)] : null],
  ['shift_jis', 'jis0208', (p) => {
    const [row, trail] = twoBytes(188, 0, (t) => t < 0x3f ? 0x40 : 0x41)(p);
    return [row + (row < 0x1f ? 0x81 : 0xc1), trail];
  }],
];
const specialPointers = {big5: new Set([1133, 1135, 1164, 1166])};
for (const [name, indexName, bytesOf] of multiByte) {
  for (const [pointer, codePoint] of readIndex(indexName)) {
    const bytes = bytesOf(pointer);
    if (bytes === null || (specialPointers[name] && specialPointers[name].has(pointer))) continue;
    expect(`${name} pointer ${pointer}`, codePoints(encoding.decode(Uint8Array.from(bytes), name)), codePoint.toString(16));
  }
}

console.log(`encoding.js: ${checked} checks against the standard's data, ${mismatches} mismatches`);
process.exit(mismatches === 0 ? 0 : 1);
