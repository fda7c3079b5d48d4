// Calls to the server's /api/v1: the token sent with each, a failed answer
// as a message.
import { $ } from './dom.js';
import { hopsToEtrs89 } from './systems.js';
import { msg, wordingText } from './texts.js';

export function token() { return sessionStorage.getItem('krestel.token') || ''; }

export function authHeaders(headers = {}) {
  const value = token();
  if (value) headers.Authorization = `Bearer ${value}`;
  return headers;
}

// The page's wording for an API error code; the others by their status.
const CODE_KEYS = {
  outside_grid: 'errOutsideGrid', outside_country: 'errOutsideCountry', outside_tm_zone: 'errOutsideTmZone',
  not_finite: 'errNotFinite', grid_missing: 'errGridMissing', grid_damaged: 'errGridDamaged',
  invalid_pair: 'errInvalidPair', axis_order_unstated: 'errAxisOrder', source_mismatch: 'errSourceMismatch',
  no_coordinates: 'errNoCoordinates', unreadable_feature: 'errUnreadableFeature', bad_request: 'errBadRequest',
  too_large: 'errTooLarge', unsupported_media_type: 'errUnsupported', timeout: 'errTimeout', unavailable: 'errBusy',
};

// The file a conversion's message begins with ("parcele/parcel.shp: ..."), or ''.
function fileNamed(text) {
  const named = /^([^\s:][^:\n]*\.[A-Za-z0-9]{1,10}): /.exec(text);
  return named ? named[1] : '';
}

// A failed answer's body ({"error", "code", "grid"}, or a text) as the
// page's wording, the server's own lines kept as its detail.
export function errorWording(status, body) {
  const answer = typeof body === 'object' && body !== null ? body : { error: String(body || '') };
  const detail = String(answer.error || '').trim();
  if (status === 401) {
    $('token-box').hidden = false;
    return { key: 'unauthorized', args: [], detail };
  }
  const key = CODE_KEYS[answer.code];
  if (key) return { key, args: [answer.grid || '', fileNamed(detail)], detail };
  return { key: 'errStatus', args: [status], detail };
}

// The body of a failed answer: its JSON, or its text.
export function failedBody(text) {
  try { return JSON.parse(text); } catch (e) { return text; }
}

class ApiError extends Error {
  constructor(wording, code) { super(wordingText(wording)); this.wording = wording; this.code = code; }
}

async function failure(response) {
  let body = '';
  try { body = failedBody(await response.text()); } catch (e) { /* no body */ }
  return new ApiError(errorWording(response.status, body || response.statusText), body && body.code);
}

export async function api(path, options = {}) {
  let response;
  try {
    response = await fetch(path, { ...options, headers: authHeaders(options.headers || {}) });
  } catch (error) {
    if (error.name === 'AbortError') throw error;
    throw new ApiError(msg('networkError'));
  }
  if (!response.ok) throw await failure(response);
  return response;
}

export function query(params) {
  return Object.entries(params).filter(([, v]) => v !== undefined && v !== null && v !== '')
    .map(([k, v]) => `${encodeURIComponent(k)}=${encodeURIComponent(v)}`).join('&');
}

// Converts [[x, y], ...] from `from` to ETRS89 through the JSON form of
// /api/v1/points, hop by hop; a point that fails on the way becomes null.
export async function coordinatesToEtrs89(from, coordinates) {
  let current = coordinates.map((c) => (c ? [c[0], c[1]] : null));
  let system = from;
  for (const next of hopsToEtrs89(from)) {
    const indexes = [];
    const sent = [];
    current.forEach((c, i) => { if (c) { indexes.push(i); sent.push(c); } });
    if (sent.length === 0) break;
    const response = await api(`/api/v1/points?${query({ from: system, to: next })}`, {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ coordinates: sent }),
    });
    const answer = await response.json();
    const converted = current.map(() => null);
    indexes.forEach((i, k) => { converted[i] = answer.coordinates[k]; });
    current = converted;
    system = next;
  }
  return current;
}
