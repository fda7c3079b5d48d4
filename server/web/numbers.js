// Numbers as the command line reads and writes them.

// The text `std::to_chars(value, fixed, decimals)` writes: the double's exact
// decimal value rounded half to even (JavaScript's toFixed rounds exact ties
// up), so the page shows what `krestel points` prints.
export function fixed(value, decimals) {
  if (!Number.isFinite(value)) return value > 0 ? 'inf' : value < 0 ? '-inf' : 'nan';
  if (Math.abs(value) >= 1e21) return String(value);
  const negative = value < 0 || Object.is(value, -0);
  const [whole, fraction] = Math.abs(value).toFixed(100).split('.');
  let digits = whole + fraction.slice(0, decimals);
  const rest = fraction.slice(decimals);
  const last = Number(digits[digits.length - 1]);
  const up = rest[0] > '5' || (rest[0] === '5' && (/[1-9]/.test(rest.slice(1)) || last % 2 === 1));
  if (up) {
    const chars = digits.split('');
    let i = chars.length - 1;
    while (i >= 0 && chars[i] === '9') chars[i--] = '0';
    if (i < 0) chars.unshift('1'); else chars[i] = String(Number(chars[i]) + 1);
    digits = chars.join('');
  }
  const intPart = digits.slice(0, digits.length - decimals);
  const text = decimals > 0 ? `${intPart}.${digits.slice(digits.length - decimals)}` : intPart;
  return (negative ? '-' : '') + text;
}

// The text `std::to_chars(value)` writes: the shortest digits that read back
// as the same double, fixed or scientific, whichever is shorter (fixed on a tie).
function shortest(value) {
  if (!Number.isFinite(value)) return value > 0 ? 'inf' : value < 0 ? '-inf' : 'nan';
  if (value === 0) return Object.is(value, -0) ? '-0' : '0';
  const sign = value < 0 ? '-' : '';
  const m = /^(\d+)(?:\.(\d+))?(?:e([+-]\d+))?$/.exec(String(Math.abs(value)));
  let digits = m[1] + (m[2] || '');
  let point = m[1].length + Number(m[3] || 0);
  while (digits[0] === '0') { digits = digits.slice(1); point -= 1; }
  digits = digits.replace(/0+$/, '');
  const exponent = point - 1;
  const scientific = digits[0] + (digits.length > 1 ? '.' + digits.slice(1) : '') + 'e' +
    (exponent < 0 ? '-' : '+') + String(Math.abs(exponent)).padStart(2, '0');
  let plain;
  if (point >= digits.length) plain = digits + '0'.repeat(point - digits.length);
  else if (point > 0) plain = digits.slice(0, point) + '.' + digits.slice(point);
  else plain = '0.' + '0'.repeat(-point) + digits;
  return sign + (plain.length <= scientific.length ? plain : scientific);
}

// As `krestel points` writes a number of system `system`: degrees with 9
// decimals, metres with 3 (heights always 3), or all digits.
export function formatNumber(value, system, isHeight, exact) {
  if (exact) return shortest(value);
  return fixed(value, system === 'etrs89' && !isHeight ? 9 : 3);
}

export function formatSize(bytes) {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1024 / 1024).toFixed(1)} MB`;
}

// A number as typed: digits, a point, an exponent.
export const NUMBER = /^-?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?$/;
