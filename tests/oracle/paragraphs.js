// The paragraphs of pages as an independent HTML parser sees them: parse5 (Debian's node-parse5)
// builds the tree, encoding.js decodes the bytes as the Encoding standard does, and the encoding
// is picked as the HTML standard says, with one allowed choice made as the program makes it: a
// page that declares nothing is UTF-8 when its bytes are valid UTF-8, else windows-1252.
//
// Input on stdin: batches of pages, each page "<bytes of content type>\n<content type><bytes of
// body>\n<body>". Output on stdout, for each page: "<paragraph count>\n", then for each <p> in
// document order "<bytes>\n<its text content as UTF-8>".
'use strict';

const fs = require('fs');
const parse5 = require('parse5');

const htmlNamespace = 'http://www.w3.org/1999/xhtml';
// The Encoding standard's labels and decoders, over its data files in the folder named first.
const encoding = require('./encoding').create(process.argv[2]);
const getEncoding = encoding.getEncoding;

const isAsciiWhiteSpace = (b) => b === 0x09 || b === 0x0a || b === 0x0c || b === 0x0d || b === 0x20;
const isAsciiAlpha = (b) => (b >= 0x41 && b <= 0x5a) || (b >= 0x61 && b <= 0x7a);
const lower = (s) => s.replace(/[A-Z]/g, (c) => c.toLowerCase());

// The charset parameter of a Content-Type value, by the MIME Sniffing standard's parser.
function charsetOfMimeType(input) {
  const s = input.replace(/^[\t\n\r ]+|[\t\n\r ]+$/g, '');
  const token = /^[!#$%&'*+\-.^_`|~0-9A-Za-z]+$/;
  const slash = s.indexOf('/');
  if (slash <= 0 || !token.test(s.slice(0, slash))) return null;
  let pos = s.indexOf(';', slash);
  const subtype = (pos < 0 ? s.slice(slash + 1) : s.slice(slash + 1, pos)).replace(/[\t\n\r ]+$/, '');
  if (!token.test(subtype)) return null;
  let charset = null;
  while (pos >= 0 && pos < s.length) {
    pos++;  // past ';'
    while (pos < s.length && /[\t\n\r ]/.test(s[pos])) pos++;
    let name = '';
    while (pos < s.length && s[pos] !== ';' && s[pos] !== '=') name += s[pos++];
    name = lower(name);
    if (pos < s.length && s[pos] === ';') continue;
    if (pos >= s.length) break;
    pos++;  // past '='
    let value = '';
    if (s[pos] === '"') {
      pos++;
      while (pos < s.length && s[pos] !== '"') {
        if (s[pos] === '\\' && pos + 1 < s.length) pos++;
        value += s[pos++];
      }
      while (pos < s.length && s[pos] !== ';') pos++;
    } else {
      while (pos < s.length && s[pos] !== ';') value += s[pos++];
      value = value.replace(/[\t\n\r ]+$/, '');
      if (value === '') continue;
    }
    if (name === 'charset' && charset === null && /^[\t\x20-\x7e\x80-\xff]*$/.test(value) &&
        token.test(name))
      charset = value;
  }
  return charset;
}

// The HTML standard's prescan of the first 1024 bytes for a <meta> naming the encoding.
function prescan(bytes) {
  const end = Math.min(bytes.length, 1024);
  let pos = 0;
  const startsWith = (text) => {
    for (let i = 0; i < text.length; i++) {
      const b = bytes[pos + i];
      if (pos + i >= end) return false;
      if (text[i] === text[i].toLowerCase() ? lower(String.fromCharCode(b)) !== text[i]
                                            : b !== text.charCodeAt(i))
        return false;
    }
    return true;
  };
  // Returns {name, value}, or null at the tag's end or the end of the bytes.
  const getAttribute = () => {
    while (pos < end && (isAsciiWhiteSpace(bytes[pos]) || bytes[pos] === 0x2f)) pos++;
    if (pos >= end || bytes[pos] === 0x3e) return null;
    let name = '';
    let value = '';
    for (;;) {
      if (pos >= end) return null;
      const b = bytes[pos];
      if (b === 0x3d && name !== '') { pos++; break; }
      if (isAsciiWhiteSpace(b)) {
        while (pos < end && isAsciiWhiteSpace(bytes[pos])) pos++;
        if (pos >= end) return null;
        if (bytes[pos] !== 0x3d) return {name, value};
        pos++;
        break;
      }
      if (b === 0x2f || b === 0x3e) return {name, value};
      name += lower(String.fromCharCode(b));
      pos++;
    }
    while (pos < end && isAsciiWhiteSpace(bytes[pos])) pos++;
    if (pos >= end) return null;
    const quote = bytes[pos];
    if (quote === 0x22 || quote === 0x27) {
      pos++;
      for (;;) {
        if (pos >= end) return null;
        if (bytes[pos] === quote) { pos++; return {name, value}; }
        value += lower(String.fromCharCode(bytes[pos++]));
      }
    }
    if (quote === 0x3e) return {name, value};
    for (;;) {
      if (pos >= end) return null;
      const b = bytes[pos];
      if (isAsciiWhiteSpace(b) || b === 0x3e) return {name, value};
      value += lower(String.fromCharCode(b));
      pos++;
    }
  };
  while (pos < end) {
    if (startsWith('<!--')) {
      pos += 2;
      while (pos < end && !startsWith('-->')) pos++;
      if (pos >= end) return null;
      pos += 3;
    } else if (startsWith('<meta') && pos + 5 < end &&
               (isAsciiWhiteSpace(bytes[pos + 5]) || bytes[pos + 5] === 0x2f)) {
      pos += 6;
      const seen = new Set();
      let gotPragma = false;
      let needPragma = null;
      let charset = null;
      let attribute;
      while ((attribute = getAttribute()) !== null) {
        if (seen.has(attribute.name)) continue;
        seen.add(attribute.name);
        if (attribute.name === 'http-equiv') {
          if (attribute.value === 'content-type') gotPragma = true;
        } else if (attribute.name === 'content') {
          const label = charsetOfMetaContent(attribute.value);
          if (label !== null && charset === null) {
            charset = getEncoding(label);
            needPragma = true;
          }
        } else if (attribute.name === 'charset') {
          charset = getEncoding(attribute.value);
          needPragma = false;
        }
      }
      if (needPragma === null || (needPragma && !gotPragma) || charset === null) continue;
      if (charset === 'utf-16le' || charset === 'utf-16be') return 'utf-8';
      if (charset === 'x-user-defined') return 'windows-1252';
      return charset;
    } else if (pos + 1 < end && bytes[pos] === 0x3c &&
               (isAsciiAlpha(bytes[pos + 1]) ||
                (bytes[pos + 1] === 0x2f && pos + 2 < end && isAsciiAlpha(bytes[pos + 2])))) {
      while (pos < end && !isAsciiWhiteSpace(bytes[pos]) && bytes[pos] !== 0x3e) pos++;
      while (getAttribute() !== null) {
      }
    } else if (startsWith('<!') || startsWith('</') || startsWith('<?')) {
      while (pos < end && bytes[pos] !== 0x3e) pos++;
      if (pos >= end) return null;
      pos++;
    } else {
      pos++;
    }
  }
  return null;
}

// The HTML standard's "extracting a character encoding from a meta element" (on lower-cased text).
function charsetOfMetaContent(text) {
  let pos = 0;
  for (;;) {
    const at = text.indexOf('charset', pos);
    if (at < 0) return null;
    pos = at + 7;
    while (pos < text.length && isAsciiWhiteSpace(text.charCodeAt(pos))) pos++;
    if (text[pos] !== '=') continue;
    pos++;
    while (pos < text.length && isAsciiWhiteSpace(text.charCodeAt(pos))) pos++;
    if (pos >= text.length) return null;
    const quote = text[pos];
    if (quote === '"' || quote === "'") {
      const close = text.indexOf(quote, pos + 1);
      return close < 0 ? null : text.slice(pos + 1, close);
    }
    let stop = pos;
    while (stop < text.length && !isAsciiWhiteSpace(text.charCodeAt(stop)) && text[stop] !== ';')
      stop++;
    return text.slice(pos, stop);
  }
}

function isUtf8(bytes) {
  try {
    new TextDecoder('utf-8', {fatal: true}).decode(bytes);
    return true;
  } catch (e) {
    return false;
  }
}

const decode = encoding.decode;

// The Encoding standard's decode with BOM sniffing, the encoding chosen as the HTML standard says.
function pageText(body, contentType) {
  if (body[0] === 0xef && body[1] === 0xbb && body[2] === 0xbf) return decode(body.subarray(3), 'utf-8');
  if (body[0] === 0xfe && body[1] === 0xff) return decode(body.subarray(2), 'utf-16be');
  if (body[0] === 0xff && body[1] === 0xfe) return decode(body.subarray(2), 'utf-16le');
  const label = charsetOfMimeType(contentType);
  const declared = (label !== null && getEncoding(label)) || prescan(body);
  if (declared) return decode(body, declared);
  return decode(body, isUtf8(body) ? 'utf-8' : 'windows-1252');
}

// textContent of every HTML <p> in document order; parse5 keeps a template's contents apart
// from its children, as the DOM does.
function paragraphs(document) {
  const found = [];
  const open = [];
  const walk = (node) => {
    const isParagraph = node.nodeName === 'p' && node.namespaceURI === htmlNamespace;
    if (isParagraph) {
      open.push(found.length);
      found.push('');
    }
    if (node.nodeName === '#text')
      for (const index of open) found[index] += node.value;
    for (const child of node.childNodes || []) walk(child);
    if (isParagraph) open.pop();
  };
  walk(document);
  return found;
}

// Batches of pages, each "<page count>\n" and the pages, answered in turn until stdin ends.
function main() {
  let input = Buffer.alloc(0);
  // The answer to the batch at the start of input, and where it ends; null until it is whole.
  const readBatch = () => {
    let pos = 0;
    const field = (asNumber) => {
      const newline = input.indexOf(0x0a, pos);
      if (newline < 0) return null;
      const length = Number(input.subarray(pos, newline).toString('latin1'));
      if (asNumber) {
        pos = newline + 1;
        return length;
      }
      if (newline + 1 + length > input.length) return null;
      pos = newline + 1 + length;
      return input.subarray(newline + 1, pos);
    };
    const count = field(true);
    if (count === null) return null;
    const pages = [];
    for (let i = 0; i < count; i++) {
      const contentType = field(false);
      if (contentType === null) return null;
      const body = field(false);
      if (body === null) return null;
      pages.push({contentType: contentType.toString('latin1'), body});
    }
    const out = [];
    for (const page of pages) {
      // Scripting off, as the program reads pages: a <noscript>'s content is markup.
      const found = paragraphs(
          parse5.parse(pageText(page.body, page.contentType), {scriptingEnabled: false}));
      out.push(Buffer.from(found.length + '\n'));
      for (const text of found) {
        const bytes = Buffer.from(text, 'utf8');
        out.push(Buffer.from(bytes.length + '\n'), bytes);
      }
    }
    return {answer: Buffer.concat(out), end: pos};
  };
  process.stdin.on('data', (chunk) => {
    input = Buffer.concat([input, chunk]);
    for (let batch; (batch = readBatch()) !== null;) {
      input = input.subarray(batch.end);
      process.stdout.write(batch.answer);
    }
  });
}

main();
