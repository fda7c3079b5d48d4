// Degrees as surveyors write them: decimal, or degrees, minutes and seconds
// with a hemisphere letter (44°25'36.3"N, 44 25 36.3, N 44 25 36,3).

const LETTERS = { lat: { N: 1, S: -1 }, lon: { E: 1, V: -1, W: -1 } };
const PARTS = /[°º˚:'′’ʹ"″”\s]+/;
const DECIMAL = /^\d+(?:[.,]\d+)?$/;

// `text` in degrees of axis 'lat' or 'lon': {value}, or {error} naming the
// fault: 'notNumber', 'minutes' (60 or more) or 'hemisphere' (a letter of the other axis).
export function readDegrees(text, axis) {
  let rest = text.trim();
  let sign = 1;
  const letter = /^([NSEVW])\s*(.*)$/i.exec(rest) || /^(.*?)\s*([NSEVW])$/i.exec(rest);
  if (letter) {
    const [hemisphere, body] = /^[NSEVW]$/i.test(letter[1]) ? [letter[1], letter[2]] : [letter[2], letter[1]];
    const known = LETTERS[axis][hemisphere.toUpperCase()];
    if (!known) return { error: LETTERS.lat[hemisphere.toUpperCase()] || LETTERS.lon[hemisphere.toUpperCase()] ? 'hemisphere' : 'notNumber' };
    sign = known;
    rest = body.trim();
  } else if (rest.startsWith('-')) {
    sign = -1;
    rest = rest.slice(1);
  }
  const parts = rest.split(PARTS).filter((p) => p !== '');
  if (parts.length < 1 || parts.length > 3 || !parts.every((p) => DECIMAL.test(p))) return { error: 'notNumber' };
  if (parts.slice(0, -1).some((p) => !/^\d+$/.test(p))) return { error: 'notNumber' };  // only the last has decimals
  const [degrees, minutes = 0, seconds = 0] = parts.map((p) => Number(p.replace(',', '.')));
  if (minutes >= 60 || seconds >= 60) return { error: 'minutes' };
  return { value: sign * (degrees + minutes / 60 + seconds / 3600) };
}

// `value` degrees as D°MM′SS.sssss″ and its hemisphere letter (`letters`:
// [positive, negative]); the seconds to 1e-5 (0.3 mm).
export function formatDegrees(value, letters) {
  const units = Math.round(Math.abs(value) * 3600 * 1e5);  // 1e-5 seconds
  const degrees = Math.floor(units / 3600e5);
  const minutes = Math.floor((units - degrees * 3600e5) / 60e5);
  const seconds = (units - degrees * 3600e5 - minutes * 60e5) / 1e5;
  const [whole, fraction] = seconds.toFixed(5).split('.');
  return `${degrees}°${String(minutes).padStart(2, '0')}′${whole.padStart(2, '0')}.${fraction}″ ${letters[value < 0 && units > 0 ? 1 : 0]}`;
}
