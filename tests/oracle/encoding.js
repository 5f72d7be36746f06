// The Encoding standard's "get an encoding" and decoders, written as the standard writes them: a
// handler per byte over an I/O queue into which bytes can be restored, reading the standard's
// own data files. node's TextDecoder is used only for UTF-8 and UTF-16: its ICU decoders differ
// from the standard's indexes elsewhere (Big5's HKSCS part, EUC-KR's extension, windows-1252 read
// as ISO-8859-1, a few bytes of KOI8-U, windows-874, -1253 and -1255), and it has no ISO-8859-16.
'use strict';

const fs = require('fs');
const path = require('path');

const END = -1;  // end-of-queue
const ERROR = 'error';
const CONTINUE = 'continue';
const FINISHED = 'finished';

function loader(dataDir) {
  const indexes = new Map();
  // The index as an array of code points by pointer, null where it has none.
  const index = (name) => {
    if (!indexes.has(name)) {
      const table = [];
      for (const line of fs.readFileSync(path.join(dataDir, `index-${name}.txt`), 'utf8').split('\n')) {
        if (line.trim() === '' || line.startsWith('#')) continue;
        const [pointer, codePoint] = line.trim().split(/\s+/);
        table[Number(pointer)] = parseInt(codePoint, 16);
      }
      indexes.set(name, table);
    }
    return indexes.get(name);
  };
  const codePointAt = (name, pointer) => {
    const found = index(name)[pointer];
    return found === undefined ? null : found;
  };
  let ranges = null;
  // index gb18030 ranges as [pointer, code point] pairs in order.
  const gb18030Ranges = () => {
    if (ranges === null) {
      ranges = [];
      index('gb18030-ranges').forEach((codePoint, pointer) => ranges.push([pointer, codePoint]));
    }
    return ranges;
  };
  return {index, codePointAt, gb18030Ranges};
}

const isAscii = (byte) => byte >= 0 && byte <= 0x7f;
const inRange = (byte, low, high) => byte >= low && byte <= high;

function singleByteDecoder(data, indexName) {
  return (byte) => {
    if (byte === END) return FINISHED;
    if (isAscii(byte)) return [byte];
    const codePoint = data.codePointAt(indexName, byte - 0x80);
    return codePoint === null ? ERROR : [codePoint];
  };
}

function gb18030Decoder(data) {
  const ranges = data.gb18030Ranges();
  const rangesCodePoint = (pointer) => {
    if ((pointer > 39419 && pointer < 189000) || pointer > 1237575) return null;
    if (pointer === 7457) return 0xe7c7;
    let offset = 0;
    let codePointOffset = 0;
    for (const [p, c] of ranges) {
      if (p > pointer) break;
      offset = p;
      codePointOffset = c;
    }
    return codePointOffset + pointer - offset;
  };
  let first = 0, second = 0, third = 0;
  return (byte, restore) => {
    if (byte === END && first === 0 && second === 0 && third === 0) return FINISHED;
    if (byte === END) {
      first = second = third = 0;
      return ERROR;
    }
    if (third !== 0) {
      if (!inRange(byte, 0x30, 0x39)) {
        restore(second, third, byte);
        first = second = third = 0;
        return ERROR;
      }
      const codePoint = rangesCodePoint((first - 0x81) * (10 * 126 * 10) + (second - 0x30) * (10 * 126) +
                                        (third - 0x81) * 10 + byte - 0x30);
      first = second = third = 0;
      return codePoint === null ? ERROR : [codePoint];
    }
    if (second !== 0) {
      if (inRange(byte, 0x81, 0xfe)) {
        third = byte;
        return CONTINUE;
      }
      restore(second, byte);
      first = second = 0;
      return ERROR;
    }
    if (first !== 0) {
      if (inRange(byte, 0x30, 0x39)) {
        second = byte;
        return CONTINUE;
      }
      const leading = first;
      first = 0;
      let pointer = null;
      const offset = byte < 0x7f ? 0x40 : 0x41;
      if (inRange(byte, 0x40, 0x7e) || inRange(byte, 0x80, 0xfe)) pointer = (leading - 0x81) * 190 + (byte - offset);
      const codePoint = pointer === null ? null : data.codePointAt('gb18030', pointer);
      if (codePoint !== null) return [codePoint];
      if (isAscii(byte)) restore(byte);
      return ERROR;
    }
    if (isAscii(byte)) return [byte];
    if (byte === 0x80) return [0x20ac];
    if (inRange(byte, 0x81, 0xfe)) {
      first = byte;
      return CONTINUE;
    }
    return ERROR;
  };
}

// The shape the standard gives Big5, EUC-JP, Shift_JIS and EUC-KR: first(byte) gives code points,
// an error, or CONTINUE for a lead byte; second(lead, byte) gives the pair's code points, CONTINUE
// when the byte leads on (EUC-JP's JIS X 0212), or null, after which an ASCII byte is restored.
function leadByteDecoder(first, second) {
  let lead = 0;
  return (byte, restore) => {
    if (byte === END && lead !== 0) {
      lead = 0;
      return ERROR;
    }
    if (byte === END) return FINISHED;
    if (lead !== 0) {
      const leading = lead;
      lead = 0;
      const codePoints = second(leading, byte);
      if (codePoints === CONTINUE) lead = byte;
      if (codePoints !== null) return codePoints;
      if (isAscii(byte)) restore(byte);
      return ERROR;
    }
    const result = first(byte);
    if (result === CONTINUE) lead = byte;
    return result;
  };
}

const asIndexResult = (codePoint) => codePoint === null ? null : [codePoint];

function big5Decoder(data) {
  const pairs = {1133: [0xca, 0x304], 1135: [0xca, 0x30c], 1164: [0xea, 0x304], 1166: [0xea, 0x30c]};
  return leadByteDecoder(
      (byte) => isAscii(byte) ? [byte] : inRange(byte, 0x81, 0xfe) ? CONTINUE : ERROR,
      (leading, byte) => {
        let pointer = null;
        const offset = byte < 0x7f ? 0x40 : 0x62;
        if (inRange(byte, 0x40, 0x7e) || inRange(byte, 0xa1, 0xfe)) pointer = (leading - 0x81) * 157 + (byte - offset);
        if (pairs[pointer]) return pairs[pointer];
        return pointer === null ? null : asIndexResult(data.codePointAt('big5', pointer));
      });
}

function eucJpDecoder(data) {
  let jis0212 = false;
  return leadByteDecoder(
      (byte) => isAscii(byte) ? [byte]
                              : byte === 0x8e || byte === 0x8f || inRange(byte, 0xa1, 0xfe) ? CONTINUE : ERROR,
      (leading, byte) => {
        if (leading === 0x8e && inRange(byte, 0xa1, 0xdf)) return [0xff61 - 0xa1 + byte];
        if (leading === 0x8f && inRange(byte, 0xa1, 0xfe)) {
          jis0212 = true;
          return CONTINUE;
        }
        let codePoint = null;
        if (inRange(leading, 0xa1, 0xfe) && inRange(byte, 0xa1, 0xfe))
          codePoint = data.codePointAt(jis0212 ? 'jis0212' : 'jis0208', (leading - 0xa1) * 94 + byte - 0xa1);
        jis0212 = false;
        return asIndexResult(codePoint);
      });
}

function iso2022JpDecoder(data) {
  let state = 'ascii';
  let outputState = 'ascii';
  let lead = 0;
  let output = false;
  return (byte, restore) => {
    switch (state) {
      case 'ascii':
        if (byte === 0x1b) { state = 'escape start'; return CONTINUE; }
        if (inRange(byte, 0x00, 0x7f) && byte !== 0x0e && byte !== 0x0f) { output = false; return [byte]; }
        if (byte === END) return FINISHED;
        output = false;
        return ERROR;
      case 'roman':
        if (byte === 0x1b) { state = 'escape start'; return CONTINUE; }
        if (byte === 0x5c) { output = false; return [0xa5]; }
        if (byte === 0x7e) { output = false; return [0x203e]; }
        if (inRange(byte, 0x00, 0x7f) && byte !== 0x0e && byte !== 0x0f) { output = false; return [byte]; }
        if (byte === END) return FINISHED;
        output = false;
        return ERROR;
      case 'katakana':
        if (byte === 0x1b) { state = 'escape start'; return CONTINUE; }
        if (inRange(byte, 0x21, 0x5f)) { output = false; return [0xff61 - 0x21 + byte]; }
        if (byte === END) return FINISHED;
        output = false;
        return ERROR;
      case 'lead byte':
        if (byte === 0x1b) { state = 'escape start'; return CONTINUE; }
        if (inRange(byte, 0x21, 0x7e)) { output = false; lead = byte; state = 'trail byte'; return CONTINUE; }
        if (byte === END) return FINISHED;
        output = false;
        return ERROR;
      case 'trail byte':
        if (byte === 0x1b) { state = 'escape start'; return ERROR; }
        state = 'lead byte';
        if (inRange(byte, 0x21, 0x7e)) {
          const codePoint = data.codePointAt('jis0208', (lead - 0x21) * 94 + byte - 0x21);
          return codePoint === null ? ERROR : [codePoint];
        }
        return ERROR;
      case 'escape start':
        if (byte === 0x24 || byte === 0x28) { lead = byte; state = 'escape'; return CONTINUE; }
        if (byte !== END) restore(byte);
        output = false;
        state = outputState;
        return ERROR;
      case 'escape': {
        const leading = lead;
        lead = 0;
        let next = null;
        if (leading === 0x28 && byte === 0x42) next = 'ascii';
        if (leading === 0x28 && byte === 0x4a) next = 'roman';
        if (leading === 0x28 && byte === 0x49) next = 'katakana';
        if (leading === 0x24 && (byte === 0x40 || byte === 0x42)) next = 'lead byte';
        if (next !== null) {
          state = outputState = next;
          const wasOutput = output;
          output = true;
          return wasOutput ? ERROR : CONTINUE;
        }
        if (byte === END) restore(leading);
        else restore(leading, byte);
        output = false;
        state = outputState;
        return ERROR;
      }
    }
    throw new Error('unknown state ' + state);
  };
}

function shiftJisDecoder(data) {
  return leadByteDecoder(
      (byte) => {
        if (isAscii(byte) || byte === 0x80) return [byte];
        if (inRange(byte, 0xa1, 0xdf)) return [0xff61 - 0xa1 + byte];
        return inRange(byte, 0x81, 0x9f) || inRange(byte, 0xe0, 0xfc) ? CONTINUE : ERROR;
      },
      (leading, byte) => {
        let pointer = null;
        const offset = byte < 0x7f ? 0x40 : 0x41;
        const leadingOffset = leading < 0xa0 ? 0x81 : 0xc1;
        if (inRange(byte, 0x40, 0x7e) || inRange(byte, 0x80, 0xfc))
          pointer = (leading - leadingOffset) * 188 + byte - offset;
        if (pointer !== null && inRange(pointer, 8836, 10715)) return [0xe000 - 8836 + pointer];
        return pointer === null ? null : asIndexResult(data.codePointAt('jis0208', pointer));
      });
}

function eucKrDecoder(data) {
  return leadByteDecoder(
      (byte) => isAscii(byte) ? [byte] : inRange(byte, 0x81, 0xfe) ? CONTINUE : ERROR,
      (leading, byte) => {
        if (!inRange(byte, 0x41, 0xfe)) return null;
        return asIndexResult(data.codePointAt('euc-kr', (leading - 0x81) * 190 + (byte - 0x41)));
      });
}

function xUserDefinedDecoder() {
  return (byte) => {
    if (byte === END) return FINISHED;
    return [isAscii(byte) ? byte : 0xf780 + byte - 0x80];
  };
}

function replacementDecoder() {
  let errorReturned = false;
  return (byte) => {
    if (byte === END) return FINISHED;
    if (!errorReturned) {
      errorReturned = true;
      return ERROR;
    }
    return FINISHED;
  };
}

// "Process a queue" in replacement mode, the restored bytes read before the rest.
function processQueue(bytes, handler) {
  const restored = [];
  let position = 0;
  const read = () => restored.length > 0 ? restored.shift()
                                         : position < bytes.length ? bytes[position++] : END;
  const restore = (...items) => restored.unshift(...items);
  let text = '';
  let pending = [];
  for (;;) {
    const result = handler(read(), restore);
    if (result === FINISHED) break;
    if (result === CONTINUE) continue;
    if (result === ERROR) pending.push(0xfffd);
    else pending.push(...result);
    if (pending.length > 4096) {
      text += String.fromCodePoint(...pending);
      pending = [];
    }
  }
  return text + String.fromCodePoint(...pending);
}

function create(dataDir) {
  const data = loader(dataDir);
  const groups = JSON.parse(fs.readFileSync(path.join(dataDir, 'encodings.json'), 'utf8'));
  const byLabel = new Map();
  const singleByte = new Set();
  for (const group of groups) {
    for (const encoding of group.encodings) {
      for (const label of encoding.labels) byLabel.set(label, encoding.name.toLowerCase());
      if (group.heading === 'Legacy single-byte encodings') singleByte.add(encoding.name.toLowerCase());
    }
  }
  const decoders = {
    'gbk': gb18030Decoder,
    'gb18030': gb18030Decoder,
    'big5': big5Decoder,
    'euc-jp': eucJpDecoder,
    'iso-2022-jp': iso2022JpDecoder,
    'shift_jis': shiftJisDecoder,
    'euc-kr': eucKrDecoder,
    'x-user-defined': xUserDefinedDecoder,
    'replacement': replacementDecoder,
  };
  return {
    // An encoding's name in lower case, or null.
    getEncoding(label) {
      const trimmed = label.replace(/^[\t\n\f\r ]+|[\t\n\f\r ]+$/g, '').replace(/[A-Z]/g, (c) => c.toLowerCase());
      return byLabel.get(trimmed) || null;
    },
    // The bytes decoded, without BOM sniffing.
    decode(bytes, encoding) {
      if (encoding === 'utf-8' || encoding === 'utf-16le' || encoding === 'utf-16be')
        return new TextDecoder(encoding, {ignoreBOM: true}).decode(bytes);
      if (singleByte.has(encoding))
        return processQueue(bytes, singleByteDecoder(data, encoding === 'iso-8859-8-i' ? 'iso-8859-8' : encoding));
      if (decoders[encoding]) return processQueue(bytes, decoders[encoding](data));
      throw new Error('no decoder for ' + encoding);
    },
  };
}

module.exports = {create};
