// The list of points: typed, pasted or read from a file, converted by the
// server, shown as a table and on the map, downloaded or copied.
import { api, coordinatesToEtrs89, query } from './api.js';
import { $, cell, copyText, dropTarget } from './dom.js';
import { downloadName } from './files.js';
import { mapState, popupContent, setMapContent } from './map.js';
import { fixed, formatNumber } from './numbers.js';
import { fieldsOf, headerSeparator, inputRows, messagesByLine, readPoint } from './pointsFormat.js';
import { state } from './state.js';
import { axes, systemName } from './systems.js';
import { lang, msg, show, t } from './texts.js';
import { currentRow } from './transformation.js';

const points = { source: null, result: null, busy: false };
const TABLE_ROWS = 2000;
const MAP_POINTS = 20000;

function pointsText() {
  if (points.source && points.source.large) return points.source.text;
  return $('points-text').value;
}

function loadPointsFile(file) {
  if (!file) return;
  const reader = new FileReader();
  reader.onload = () => {
    const text = String(reader.result);
    const lines = text.split('\n').length;
    if (text.length > 4 * 1024 * 1024) {
      points.source = { name: file.name, text, large: true };
      $('points-text').value = text.slice(0, 64 * 1024).split('\n').slice(0, -1).join('\n');
      show($('points-status'), msg('fileTooLargeText', file.name));
    } else {
      points.source = { name: file.name, large: false };
      $('points-text').value = text;
      show($('points-status'), msg('fileRead', file.name, lines));
    }
  };
  reader.readAsText(file);
}

async function convertPoints() {
  const row = currentRow();
  if (!row || points.busy) return;
  const text = pointsText();
  show($('points-error'), null);
  if (!text.trim()) {
    show($('points-error'), msg('pointsEmpty'));
    return;
  }
  const ne = $('points-ne').checked, exact = $('points-exact').checked, namesAsked = $('points-names').checked;
  points.busy = true;
  $('points-go').disabled = true;
  show($('points-status'), msg('converting'));
  show($('points-names-note'), null);
  try {
    // messages=1: the bytes of `krestel points` in JSON with its lines of
    // standard error, so a failed line shows why.
    const response = await api(`/api/v1/points?${query({ from: row.from, to: row.to, ne: ne ? 1 : '', exact: exact ? 1 : '', names: namesAsked ? 1 : '', messages: 1 })}`, {
      method: 'POST', headers: { 'Content-Type': 'text/plain; charset=utf-8' }, body: text,
    });
    const answer = await response.json();
    const output = answer.text;
    const failed = Number(response.headers.get('X-Krestel-Failed') || 0);
    // X-Krestel-Names: 1 when the server read the first column as names,
    // asked for or decided by the first point line.
    const names = response.headers.get('X-Krestel-Names') === '1';
    const outLines = output.split('\n');
    if (outLines[outLines.length - 1] === '') outLines.pop();
    points.result = { row, ne, exact, names, reasons: messagesByLine(answer.messages), input: inputRows(text, names), output: outLines, text: output, failed, name: points.source ? points.source.name : '' };
    show($('points-status'), msg('pointsDone', outLines.length, failed, row.from, row.to));
    if (names && !namesAsked) show($('points-names-note'), msg('namesRead'));
    renderPointsTable();
    $('points-result').hidden = false;
    showPointsOnMap(points.result);
  } catch (error) {
    show($('points-status'), null);
    show($('points-error'), error.wording || { text: String(error.message) });
  } finally {
    points.busy = false;
    $('points-go').disabled = false;
  }
}

// An output line as cells: name, numbers, rest (by the input line it comes
// from), and for a failed line the server's lines that say why.
function outputCells(result, index) {
  const line = result.output[index];
  const input = result.input[index];
  const reason = (input && result.reasons.get(input.lineNumber) || []).join('\n');
  const failed = line === '*' || (input && input.kind === 'point' && readPoint(line, result.names) === null);
  if (input && input.kind === 'point') {
    const p = input.point;
    const out = failed ? null : readPoint(line, result.names);
    const numbers = out ? out.numbers : p.numbers.map(() => '*');
    return { failed, name: p.named ? p.name : '', numbers, rest: p.rest, kind: 'point', reason };
  }
  return { failed: true, name: '', numbers: [], rest: input ? input.text : line, kind: 'bad', reason };
}

// The state of a row: ✓, or ✗ with the server's reason below it.
function stateCell(c) {
  const td = cell('td', c.failed ? t(c.kind === 'bad' ? 'cellNotPoint' : 'cellFailed') : t('cellOk'), 'state');
  if (c.failed && c.reason) {
    const why = document.createElement('span');
    why.className = 'reason';
    why.textContent = c.reason;
    Object.assign(why.style, { whiteSpace: 'pre-line', fontWeight: 'normal', fontSize: '.85rem' });
    td.append(document.createElement('br'), why);
  }
  return td;
}

export function renderPointsTable() {
  const result = points.result;
  if (!result) return;
  const thead = $('points-table').tHead;
  const tbody = $('points-table').tBodies[0];
  thead.textContent = '';
  tbody.textContent = '';
  const head = document.createElement('tr');
  const to = result.row.to;
  const a = axes(to, false);
  const header = result.input[0] && result.input[0].kind === 'header' ? result.output[0] : null;
  const first = header === null ? 0 : 1;
  if (header !== null) {
    head.append(cell('th', t('colNr')), ...fieldsOf(header, headerSeparator(header)).map((f) => cell('th', f)), cell('th', t('colState')));
  } else {
    const northFirst = result.ne && to !== 'etrs89';
    const xy = northFirst ? [a.sy, a.sx] : [a.sx, a.sy];
    const unit = to === 'etrs89' ? '°' : 'm';
    head.append(cell('th', t('colNr')), cell('th', t('colName')), cell('th', `${xy[0]} (${unit})`), cell('th', `${xy[1]} (${unit})`),
      cell('th', `${a.sz} (m)`), cell('th', t('colRest')), cell('th', t('colState')));
  }
  head.querySelectorAll('th').forEach((th) => th.setAttribute('scope', 'col'));
  thead.appendChild(head);
  const last = Math.min(result.output.length, first + TABLE_ROWS);
  const fragment = document.createDocumentFragment();
  for (let i = first; i < last; ++i) {
    const c = outputCells(result, i);
    const tr = document.createElement('tr');
    if (c.failed) tr.className = 'failed';
    tr.appendChild(cell('th', String(i - first + 1))).setAttribute('scope', 'row');
    if (header !== null) {
      fieldsOf(result.output[i], headerSeparator(header)).forEach((f) => tr.appendChild(cell('td', f, f === '*' ? 'star' : '')));
    } else {
      tr.appendChild(cell('td', c.name));
      for (let k = 0; k < 3; ++k) tr.appendChild(cell('td', c.numbers[k] !== undefined ? c.numbers[k] : '', 'num' + (c.numbers[k] === '*' ? ' star' : '')));
      tr.appendChild(cell('td', c.rest));
    }
    tr.appendChild(stateCell(c));
    fragment.appendChild(tr);
  }
  tbody.appendChild(fragment);
  const caption = $('points-table-caption');
  caption.textContent = `${t('tableCaption')} (${systemName(result.row.from)} → ${systemName(to)})`;
  if (result.output.length - first > TABLE_ROWS) caption.textContent += ' — ' + t('tableShown', TABLE_ROWS, result.output.length - first);
}

function downloadPoints() {
  const result = points.result;
  if (!result) return;
  const blob = new Blob([result.text], { type: 'text/plain;charset=utf-8' });
  const link = document.createElement('a');
  link.href = URL.createObjectURL(blob);
  link.download = downloadName(result.name, result.row.to, lang === 'en' ? 'points.txt' : 'puncte.txt');
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 60000);
}

// Numbers of a point as [east, north] (x, y) of its system.
function eastNorth(numbers, ne, system) {
  const a = Number(numbers[0]), b = Number(numbers[1]);
  return ne && system !== 'etrs89' ? [b, a] : [a, b];
}

async function showPointsOnMap(result) {
  if (!mapState.map) return;
  const { row, ne } = result;
  const items = [];
  result.input.forEach((input, i) => {
    if (input.kind !== 'point') return;
    const c = outputCells(result, i);
    items.push({ index: i, input: input.point, cells: c });
  });
  if (items.length === 0) { setMapContent(null, msg('previewNothing')); return; }
  const most = Math.min(MAP_POINTS, Number(state.config.max_points) || MAP_POINTS);
  if (items.length > most) { setMapContent(null, msg('previewPointsSkipped', most)); return; }
  let lonlats;
  try {
    if (row.from === 'etrs89') lonlats = items.map((it) => eastNorth(it.input.numbers, false, 'etrs89'));
    else if (row.to === 'etrs89') lonlats = items.map((it) => (it.cells.failed ? null : eastNorth(it.cells.numbers, false, 'etrs89')));
    else lonlats = await coordinatesToEtrs89(row.to, items.map((it) => (it.cells.failed ? null : eastNorth(it.cells.numbers, ne, row.to))));
  } catch (error) {
    setMapContent(null, msg('previewFailed', error.message));
    return;
  }
  if (points.result !== result) return;
  const many = items.length > 300;
  const layers = [];
  const converted = [];
  items.forEach((it, k) => {
    const ll = lonlats[k];
    if (!ll || !Number.isFinite(ll[0]) || !Number.isFinite(ll[1])) return;
    const latlng = [ll[1], ll[0]];
    const name = it.input.named ? it.input.name : `${t('pointWord')} ${k + 1}`;
    const failed = it.cells.failed;
    const layer = many || failed
      ? L.circleMarker(latlng, { radius: 5, color: failed ? '#b3261e' : '#1b5e9e', weight: 2, fillOpacity: failed ? 0.2 : 0.7 })
      : L.marker(latlng, { keyboard: true, title: name });
    const sourceText = eastNorth(it.input.numbers, ne, row.from).map((v) => formatNumber(v, row.from, false, false));
    const rows = [[row.from, sourceText]];
    rows.push([row.to, failed ? ['*', '*'] : eastNorth(it.cells.numbers, ne, row.to).map((v) => formatNumber(v, row.to, false, result.exact))]);
    if (row.from !== 'etrs89' && row.to !== 'etrs89') rows.push(['etrs89', [fixed(ll[0], 9), fixed(ll[1], 9)]]);
    layer.bindPopup(() => popupContent(name, rows));
    layers.push(layer);
    if (!failed) converted.push(latlng);
  });
  // The view holds the converted points; a failed one far away (a point
  // outside the grids) is drawn but does not zoom the map out.
  setMapContent(L.featureGroup(layers), msg('previewShown', layers.length, `${row.from} → ${row.to}`),
    converted.length ? { bounds: L.latLngBounds(converted) } : {});
}

// A table converted for another pair is not shown under this one.
export function clearPointsResult() {
  if (!points.result) return;
  points.result = null;
  $('points-result').hidden = true;
  show($('points-status'), null);
  show($('points-names-note'), null);
}

export function setUpPointsForm() {
  $('points-form').addEventListener('submit', (e) => { e.preventDefault(); convertPoints(); });
  $('points-file').addEventListener('change', () => loadPointsFile($('points-file').files[0]));
  $('points-text').addEventListener('input', () => { if (points.source) points.source = points.source.large ? null : points.source; });
  dropTarget($('points-text'), loadPointsFile);
  $('points-download').addEventListener('click', downloadPoints);
  $('points-copy').addEventListener('click', () => { if (points.result) copyText(points.result.text, $('points-status')); });
}
