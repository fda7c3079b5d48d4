// Lines of points as points/Points.cpp reads them: name, numbers, the other
// fields, a header, comments.
import { NUMBER } from './numbers.js';

const isFieldNumber = (f) => f !== '' && (NUMBER.test(f) || /^-?(inf|infinity|nan(\([0-9A-Za-z_]*\))?)$/i.test(f));

export function fieldsOf(line, separator) {
  if (separator === ' ') return line.split(/[ \t]+/).filter((f) => f !== '');
  return line.split(separator).map((f) => f.replace(/^[ \t]+|[ \t]+$/g, ''));
}

// NAME? X Y Z? REST? at `separator`, or null; rest as one text.
function readPointLine(line, separator) {
  const fields = fieldsOf(line, separator);
  let i = 0;
  const point = { separator, named: false, name: '', numbers: [], rest: '' };
  if (i >= fields.length) return null;
  if (!isFieldNumber(fields[i])) {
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

export function readNamedPoint(line) {
  for (const s of [';', '\t', ',']) {
    if (line.includes(s)) {
      const p = readPointLine(line, s);
      if (p) return p;
    }
  }
  return readPointLine(line, ' ');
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
// 'point' | 'bad', point}.
export function inputRows(text) {
  const rows = [];
  let first = true;
  text.split('\n').forEach((raw, index) => {
    if (skippedLine(raw)) return;
    let line = raw.replace(/\r+$/, '');
    if (index === 0) line = line.replace(/^\uFEFF/, '');
    const p = readPlainPoint(line) || readNamedPoint(line);
    if (p) rows.push({ text: line, kind: 'point', point: p });
    else if (first && isHeader(line)) rows.push({ text: line, kind: 'header' });
    else rows.push({ text: line, kind: 'bad' });
    first = false;
  });
  return rows;
}
