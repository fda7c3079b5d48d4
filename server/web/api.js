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

// A failed answer as a message: the server's {"error"} text, 401 explained.
async function failure(response) {
  let text = '';
  try {
    const body = await response.text();
    try { text = JSON.parse(body).error || body; } catch (e) { text = body; }
  } catch (e) { /* no body */ }
  return failureFromText(response.status, text || response.statusText);
}

export function failureFromText(status, text) {
  if (status === 401) {
    $('token-box').hidden = false;
    return { key: 'unauthorized', args: [], detail: text };
  }
  if (status === 422 || status === 400 || status === 413 || status === 415) return { text: String(text).trim() };
  return msg('serverError', status, String(text).trim());
}

class ApiError extends Error {
  constructor(wording) { super(wordingText(wording)); this.wording = wording; }
}

export async function api(path, options = {}) {
  let response;
  try {
    response = await fetch(path, { ...options, headers: authHeaders(options.headers || {}) });
  } catch (error) {
    if (error.name === 'AbortError') throw error;
    throw new ApiError(msg('networkError'));
  }
  if (!response.ok) throw new ApiError(await failure(response));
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
