// Lines of points as points/PointLines.cpp reads them: name, numbers, the other
// fields, a header, comments.
import { NUMBER } from './numbers.js';

const isFieldNumber = (f) => f !== '' && (NUMBER.test(f) || /^-?(inf|infinity|nan(\([0-9A-Za-z_]*\))?)$/i.test(f));

export function fieldsOf(line, separator) {
  if (separator === ' ') return line.split(/[ \t]+/).filter((f) => f !== '');
  return line.split(separator).map((f) => f.replace(/^[ \t]+|[ \t]+$/g, ''));
}

// NAME? X Y Z? REST? at `separator`, or null; rest as one text. With
// `names` the first field is the name, whatever it holds (--names).
function readPointLine(line, separator, names) {
  const fields = fieldsOf(line, separator);
  let i = 0;
  const point = { separator, named: false, name: '', numbers: [], rest: '' };
  if (i >= fields.length) return null;
  if (names || !isFieldNumber(fields[i])) {
    point.named = true;
    point.name = fields[i++];
  }
  if (i >= fields.length || !isFieldNumber(fields[i])) return null;
  point.numbers.push(fields[i++]);
  if (i >= fields.length || !isFieldNumber(fields[i])) return null;
  point.numbers.push(fields[i++]);
  if (i >= fields.length) return point;
  if (isFieldNumber(fields[i])) {
    point.numbers.push(fields[i++]);
    if (i >= fields.length) return point;
    if (!point.named && isFieldNumber(fields[i])) return null;
  }
  point.rest = fields.slice(i).join(separator === ' ' ? ' ' : separator);
  return point;
}

export function headerSeparator(line) {
  for (const s of [';', '\t', ',']) if (line.includes(s)) return s;
  return ' ';
}

export function readNamedPoint(line, names = false) {
  for (const s of [';', '\t', ',']) {
    if (line.includes(s)) {
      const p = readPointLine(line, s, names);
      if (p) return p;
    }
  }
  return readPointLine(line, ' ', names);
}

// A line as a point: with names (--names, names=1) always NAME X Y Z? REST?,
// otherwise two or three numbers alone first.
export function readPoint(line, names = false) {
  return names ? readNamedPoint(line, true) : (readPlainPoint(line) || readNamedPoint(line));
}

export function readPlainPoint(line) {
  const fields = line.split(/[ \t,\r]+/).filter((f) => f !== '');
  if ((fields.length === 2 || fields.length === 3) && fields.every((f) => isFieldNumber(f))) {
    return { separator: ' ', named: false, name: '', numbers: fields, rest: '' };
  }
  return null;
}

function isHeader(line) {
  return !fieldsOf(line, headerSeparator(line)).slice(0, 4).some((f) => isFieldNumber(f));
}

const skippedLine = (line) => /^[ \t\r]*(#|$)/.test(line);

// The input lines that give an output line each: {text, kind: 'header' |
// 'point' | 'bad', point, lineNumber}, read with names or not as the server
// read them.
export function inputRows(text, names = false) {
  const rows = [];
  let first = true;
  text.split('\n').forEach((raw, index) => {
    if (skippedLine(raw)) return;
    let line = raw.replace(/\r+$/, '');
    if (index === 0) line = line.replace(/^\uFEFF/, '');
    const p = readPoint(line, names);
    const lineNumber = index + 1;
    if (p) rows.push({ text: line, kind: 'point', point: p, lineNumber });
    else if (first && isHeader(line)) rows.push({ text: line, kind: 'header', lineNumber });
    else rows.push({ text: line, kind: 'bad', lineNumber });
    first = false;
  });
  return rows;
}

// The server's messages (standard error of `krestel points`) by input line:
// a line's "Eroare: linia N: ..." with the conversion's lines before it and
// the "krestel: line N: ..." lines after it. Lines about the whole run
// ("krestel: ..." without a line) belong to none.
export function messagesByLine(messages) {
  const byLine = new Map();
  let pending = [];
  const add = (n, lines) => byLine.set(n, (byLine.get(n) || []).concat(lines));
  for (const text of String(messages || '').split('\n')) {
    if (text.trim() === '') continue;
    const failure = /^Eroare: linia (\d+): /.exec(text);
    const note = /^krestel: line (\d+): /.exec(text);
    if (failure) {
      add(Number(failure[1]), pending.concat([text]));
      pending = [];
    } else if (note) {
      add(Number(note[1]), [text]);
    } else if (!text.startsWith('krestel: ')) {
      pending.push(text);
    }
  }
  return byLine;
}
