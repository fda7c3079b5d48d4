// The form of one point: converted as it is typed, the result as
// `krestel points` prints it, copied or shown on the map.
import { api, coordinatesToEtrs89, query } from './api.js';
import { formatDegrees, readDegrees } from './dms.js';
import { $, cell, copyText } from './dom.js';
import { mapState, popupContent, setMapContent } from './map.js';
import { fixed, formatNumber, NUMBER } from './numbers.js';
import { remember, remembered, state } from './state.js';
import { axes } from './systems.js';
import { msg, show, t } from './texts.js';
import { currentRow } from './transformation.js';

const point = { timer: 0, controller: null, sequence: 0, result: null, layer: null };

const isPlane = (code) => code !== 'etrs89';

// Northing first (surveyors' X north, Y east) for a plane source: the
// northing's field, with its label, comes first. Each field keeps its axis,
// so numbers typed stay what they were when the order changes.
function northingFirst() { return $('point-ne').checked; }

function arrangeFields() {
  const row = currentRow();
  const east = $('point-x').closest('.field'), north = $('point-y').closest('.field');
  const northFirst = !!row && isPlane(row.from) && northingFirst();
  const eastBeforeNorth = !!(east.compareDocumentPosition(north) & Node.DOCUMENT_POSITION_FOLLOWING);
  if (northFirst && eastBeforeNorth) east.before(north);
  else if (!northFirst && !eastBeforeNorth) north.before(east);
}

// The field's name as its label gives it, without units and notes:
// "Est E", "Latitudine B".
function fieldName(id) {
  return $(`${id}-label`).textContent.split(/\s*[(,—]/)[0].trim();
}

const DEGREE_ERRORS = { notNumber: 'errNotNumber', minutes: 'errMinutes', hemisphere: 'errHemisphere' };

// The number typed in field `id` as text to send, or {error} in the page's
// words naming the field. A decimal comma, as many Romanian documents write
// it, is read as a point; a geographic source's longitude and latitude may
// be degrees, minutes and seconds.
function readField(id, row) {
  const text = $(id).value.trim();
  const plain = /^[-+]?\d+,\d+$/.test(text) ? text.replace(',', '.') : text;
  if (NUMBER.test(plain) && Number.isFinite(Number(plain))) return { text: plain };
  const degrees = !isPlane(row.from) && id !== 'point-z';
  if (!degrees) return { error: msg('errNotNumber', fieldName(id), false) };
  const read = readDegrees(text, id === 'point-x' ? 'lon' : 'lat');
  return read.error ? { error: msg(DEGREE_ERRORS[read.error], fieldName(id), true) } : { text: String(read.value) };
}

// The three fields read: {x, y, z} as texts to send (z '' when empty), or {error}.
function readFields(row) {
  const values = {};
  for (const [name, id] of [['x', 'point-x'], ['y', 'point-y'], ['z', 'point-z']]) {
    if (!$(id).value.trim()) {
      if (name !== 'z') return { error: msg('errEmpty', fieldName(id)) };
      values.z = '';
      continue;
    }
    const read = readField(id, row);
    if (read.error) return read;
    values[name] = read.text;
  }
  return values;
}

// No result, no message and nothing of the point's on the map.
function clearOutcome() {
  if (point.controller) point.controller.abort();
  ++point.sequence;
  point.result = null;
  renderPointResult();
  show($('point-error'), null);
  if (point.layer && mapState.layer === point.layer) setMapContent(null, null);
  point.layer = null;
}

// Codes of a point outside the grids' area.
const OUTSIDE = ['outside_grid', 'outside_country'];

async function convertPoint(typing) {
  clearTimeout(point.timer);
  const row = currentRow();
  if (!row) return;
  const fields = readFields(row);
  if (fields.error) {
    // Half typed: no call, and no result of other numbers left standing.
    clearOutcome();
    if (!typing) show($('point-error'), fields.error);
    return;
  }
  const { x, y, z } = fields;
  if (point.controller) point.controller.abort();
  const controller = new AbortController();
  point.controller = controller;
  const sequence = ++point.sequence;
  const ne = northingFirst();
  try {
    // Sent as shown: with ne=1 the server reads a plane source's X as the northing.
    const sent = ne && isPlane(row.from) ? { x: y, y: x } : { x, y };
    const response = await api(`/api/v1/point?${query({ from: row.from, to: row.to, ...sent, z, ne: ne ? 1 : '' })}`, { signal: controller.signal });
    const answer = await response.json();
    if (sequence !== point.sequence) return;
    show($('point-error'), null);
    point.result = { row, input: { x: Number(x), y: Number(y), z: z ? Number(z) : null }, output: answer, hasZ: !!z, ne };
    renderPointResult();
    showPointOnMap(point.result, sequence);
  } catch (error) {
    if (error.name === 'AbortError' || sequence !== point.sequence) return;
    clearOutcome();
    show($('point-error'), error.wording || { text: String(error.message) });
    if (OUTSIDE.includes(error.code) && !isPlane(row.from)) showOutsideOnMap(Number(x), Number(y));
  }
}

// Whether the result is shown northing first: a plane target asked so.
const resultNorthFirst = (result) => result.ne && isPlane(result.row.to);

// The result as `krestel points FROM TO [--exact] [--ne]` prints it: X Y [Z].
function pointResultText(result) {
  const exact = $('point-exact').checked;
  const to = result.row.to;
  const values = [formatNumber(result.output.x, to, false, exact), formatNumber(result.output.y, to, false, exact)];
  if (resultNorthFirst(result)) values.reverse();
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
  const pairs = [[a.x, result.output.x], [a.y, result.output.y]];
  if (resultNorthFirst(result)) pairs.reverse();
  pairs.forEach(([label, value]) => add(label, formatNumber(value, to, false, exact)));
  if (!isPlane(to)) addDegrees(list, result.output);
  if (result.hasZ && result.output.z !== undefined) add(zLabel, formatNumber(result.output.z, to, true, exact));
  $('point-result-text').value = pointResultText(result);
  $('point-result-text').textContent = pointResultText(result);
}

// Longitude and latitude in degrees, minutes and seconds, below the decimals.
function addDegrees(list, output) {
  const [lon, lat] = list.querySelectorAll('dd');
  lon.appendChild(cell('span', formatDegrees(output.x, [t('east'), t('west')]), 'dms'));
  lat.appendChild(cell('span', formatDegrees(output.y, [t('north'), t('south')]), 'dms'));
}

// A point the method refused, where it was asked for, marked apart.
function showOutsideOnMap(lon, lat) {
  if (!mapState.map || !Number.isFinite(lon) || !Number.isFinite(lat)) return;
  const icon = L.divIcon({ className: 'outside-marker', html: '✗', iconSize: [22, 22] });
  point.layer = L.layerGroup([L.marker([lat, lon], { icon, keyboard: true, title: t('outsideTitle') })]);
  setMapContent(point.layer, msg('outsideNote'), { point: [lat, lon] });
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
  point.layer = L.layerGroup([layer]);
  setMapContent(point.layer, null, { point: [lonlat[1], lonlat[0]] });
}

// The input in the source system is of no use in another: cleared with its
// result when the source changes; read again in the new pair otherwise.
export function pointTransformationChanged(previous) {
  const row = currentRow();
  if (previous && row && previous.from !== row.from) {
    ['point-x', 'point-y', 'point-z'].forEach((id) => { $(id).value = ''; });
    clearOutcome();
  } else if ($('point-x').value.trim() && $('point-y').value.trim()) convertPoint(false);
  else clearOutcome();
}

// The opposite pair (same zone), the result as its input.
function reverseDirection() {
  const result = point.result;
  if (!result) return;
  const { row, output } = result;
  const back = state.rows.find((r) => r.from === row.to && r.to === row.from && r.tm_zone === row.tm_zone);
  if (!back) return;
  $('transformation').value = String(back.window_option);
  if (back.tm_zone) document.querySelector(`input[name=zone][value="${back.tm_zone}"]`).checked = true;
  $('transformation').dispatchEvent(new Event('change'));
  $('point-x').value = String(output.x);
  $('point-y').value = String(output.y);
  $('point-z').value = result.hasZ && output.z !== undefined ? String(output.z) : '';
  convertPoint(false);
}

export function setUpPointForm() {
  $('point-form').addEventListener('submit', (e) => { e.preventDefault(); convertPoint(false); });
  ['point-x', 'point-y', 'point-z'].forEach((id) => $(id).addEventListener('input', () => {
    clearTimeout(point.timer);
    point.timer = setTimeout(() => convertPoint(true), 300);
  }));
  $('point-exact').addEventListener('change', renderPointResult);
  $('point-ne').checked = remembered('pointNe') === '1';
  $('point-ne').addEventListener('change', () => {
    remember('pointNe', northingFirst() ? 1 : 0);
    arrangeFields();
    if ($('point-x').value.trim() && $('point-y').value.trim()) convertPoint(false);
  });
  // The labels are written anew for each transformation (and at load): the
  // fields follow them.
  new MutationObserver(arrangeFields).observe($('point-x-label'), { childList: true, characterData: true, subtree: true });
  arrangeFields();
  $('point-reverse').addEventListener('click', reverseDirection);
  $('point-copy').addEventListener('click', () => { if (point.result) copyText(pointResultText(point.result), $('point-copied')); });
}
