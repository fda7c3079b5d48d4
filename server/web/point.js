// The form of one point: converted as it is typed, the result as
// `krestel points` prints it, copied or shown on the map.
import { api, coordinatesToEtrs89, query } from './api.js';
import { $, copyText } from './dom.js';
import { mapState, popupContent, setMapContent } from './map.js';
import { fixed, formatNumber, NUMBER } from './numbers.js';
import { axes } from './systems.js';
import { msg, show } from './texts.js';
import { currentRow } from './transformation.js';

const point = { timer: 0, controller: null, sequence: 0, result: null };

function fieldValue(id) {
  const text = $(id).value.trim();
  // A decimal comma, as many Romanian documents write it, read as a point.
  return /^[-+]?\d+,\d+$/.test(text) ? text.replace(',', '.') : text;
}

export async function convertPoint(typing) {
  clearTimeout(point.timer);
  const row = currentRow();
  if (!row) return;
  const x = fieldValue('point-x'), y = fieldValue('point-y'), z = fieldValue('point-z');
  if (typing && (!NUMBER.test(x) || !NUMBER.test(y) || (z && !NUMBER.test(z)))) {
    // Half typed: no call, and no result of other numbers left standing.
    if (point.controller) point.controller.abort();
    ++point.sequence;
    point.result = null;
    renderPointResult();
    show($('point-error'), null);
    return;
  }
  if (!x || !y) {
    point.result = null;
    renderPointResult();
    show($('point-error'), msg('needXY'));
    return;
  }
  if (point.controller) point.controller.abort();
  const controller = new AbortController();
  point.controller = controller;
  const sequence = ++point.sequence;
  try {
    const response = await api(`/api/v1/point?${query({ from: row.from, to: row.to, x, y, z })}`, { signal: controller.signal });
    const answer = await response.json();
    if (sequence !== point.sequence) return;
    show($('point-error'), null);
    point.result = { row, input: { x: Number(x), y: Number(y), z: z ? Number(z) : null }, output: answer, hasZ: !!z };
    renderPointResult();
    showPointOnMap(point.result, sequence);
  } catch (error) {
    if (error.name === 'AbortError' || sequence !== point.sequence) return;
    point.result = null;
    renderPointResult();
    show($('point-error'), error.wording || { text: String(error.message) });
  }
}

// The result as `krestel points FROM TO [--exact]` prints it: X Y [Z].
function pointResultText(result) {
  const exact = $('point-exact').checked;
  const to = result.row.to;
  const values = [formatNumber(result.output.x, to, false, exact), formatNumber(result.output.y, to, false, exact)];
  if (result.hasZ && result.output.z !== undefined) values.push(formatNumber(result.output.z, to, true, exact));
  return values.join(' ');
}

export function renderPointResult() {
  const result = point.result;
  $('point-result').hidden = !result;
  if (!result) return;
  const exact = $('point-exact').checked;
  const to = result.row.to;
  const a = axes(to, result.row.heights === 'copied');
  const list = $('point-result-list');
  list.textContent = '';
  const add = (label, value) => {
    const dt = document.createElement('dt');
    dt.textContent = label;
    const dd = document.createElement('dd');
    dd.textContent = value;
    list.append(dt, dd);
  };
  const zLabel = a.z.replace(/,\s*(opțional|optional).*$/, '').replace(/\s+—.*$/, '');
  add(a.x, formatNumber(result.output.x, to, false, exact));
  add(a.y, formatNumber(result.output.y, to, false, exact));
  if (result.hasZ && result.output.z !== undefined) add(zLabel, formatNumber(result.output.z, to, true, exact));
  $('point-result-text').value = pointResultText(result);
  $('point-result-text').textContent = pointResultText(result);
}

async function showPointOnMap(result, sequence) {
  if (!mapState.map) return;
  const { row, input, output } = result;
  let lonlat = null;
  try {
    if (row.from === 'etrs89') lonlat = [input.x, input.y];
    else if (row.to === 'etrs89') lonlat = [output.x, output.y];
    else lonlat = (await coordinatesToEtrs89(row.to, [[output.x, output.y]]))[0];
  } catch (e) { lonlat = null; }
  if (sequence !== point.sequence || !lonlat) return;
  const fromText = [formatNumber(input.x, row.from, false, false), formatNumber(input.y, row.from, false, false)];
  const toText = [formatNumber(output.x, row.to, false, false), formatNumber(output.y, row.to, false, false)];
  const layer = L.marker([lonlat[1], lonlat[0]], { keyboard: true, title: `${toText.join(' ')}` });
  layer.bindPopup(() => popupContent('', [
    [row.from, fromText], [row.to, toText], ...(row.from !== 'etrs89' && row.to !== 'etrs89' ? [['etrs89', [fixed(lonlat[0], 9), fixed(lonlat[1], 9)]]] : []),
  ]));
  setMapContent(L.layerGroup([layer]), null, { point: [lonlat[1], lonlat[0]] });
}

export function setUpPointForm() {
  $('point-form').addEventListener('submit', (e) => { e.preventDefault(); convertPoint(false); });
  ['point-x', 'point-y', 'point-z'].forEach((id) => $(id).addEventListener('input', () => {
    clearTimeout(point.timer);
    point.timer = setTimeout(() => convertPoint(true), 300);
  }));
  $('point-exact').addEventListener('change', renderPointResult);
  $('point-copy').addEventListener('click', () => { if (point.result) copyText(pointResultText(point.result), $('point-copied')); });
}
