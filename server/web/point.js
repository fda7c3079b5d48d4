// The form of one point: converted as it is typed, the result as
// `krestel points` prints it, copied or shown on the map.
import { api, coordinatesToEtrs89, query } from './api.js';
import { $, copyText } from './dom.js';
import { mapState, popupContent, setMapContent } from './map.js';
import { fixed, formatNumber, NUMBER } from './numbers.js';
import { remember, remembered } from './state.js';
import { axes } from './systems.js';
import { msg, show } from './texts.js';
import { currentRow } from './transformation.js';

const point = { timer: 0, controller: null, sequence: 0, result: null };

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
    // Sent as shown: with ne=1 the server reads a plane source's X as the northing.
    const ne = northingFirst();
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
    point.result = null;
    renderPointResult();
    show($('point-error'), error.wording || { text: String(error.message) });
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
  $('point-copy').addEventListener('click', () => { if (point.result) copyText(pointResultText(point.result), $('point-copied')); });
}
