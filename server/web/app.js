// The page of `krestel serve`: one point, a list of points and files through
// the server's /api/v1, and a Leaflet map of what was converted. Plain
// JavaScript, no build step; Romanian by default, English on the switch.
'use strict';

(() => {
const $ = (id) => document.getElementById(id);

// ---------------------------------------------------------------- texts

const TEXTS = {
  ro: {
    skip: 'Sari la conținut',
    tagline: 'Transformări de coordonate ETRS89, Stereo 70, Stereo 30, TM 34/35 și LAEA după metoda oficială cu grile',
    tokenLabel: 'Cheie de acces',
    transformationTitle: 'Transformarea',
    transformationLabel: 'Din sistemul … în sistemul …',
    loading: 'Se încarcă…',
    zoneLegend: 'Zona Transverse Mercator',
    zone34: 'Zona 34 (vest de 24° E)',
    zone35: 'Zona 35 (est de 24° E)',
    tabPoint: 'Un punct',
    tabPoints: 'Listă de puncte',
    tabFiles: 'Fișiere',
    exactPoint: 'Toate cifrele (exact)',
    exact: 'Toate cifrele (exact)',
    convert: 'Transformă',
    resultTitle: 'Rezultat',
    copy: 'Copiază',
    copyAll: 'Copiază tot',
    copied: 'Copiat în clipboard.',
    copyFailed: 'Nu s-a putut copia; selectați textul și copiați-l manual.',
    pointsLabel: 'Puncte, câte unul pe linie: nume (opțional), X Y (Z), alte câmpuri',
    pointsHelp: 'Câmpuri separate prin spații, tab, virgulă sau punct și virgulă; zecimale cu punct; liniile cu # sunt comentarii; o primă linie fără numere este un cap de tabel. Puteți trage aici un fișier text sau CSV.',
    pointsFile: 'Sau alegeți un fișier text / CSV',
    northingFirst: 'Nordul întâi (X = nord, Y = est, ca la topografi)',
    download: 'Descarcă rezultatul',
    tableCaption: 'Punctele transformate',
    fileLabel: 'Alegeți sau trageți aici un fișier: zip cu shapefile-uri, GeoPackage, GeoJSON, DXF sau CSV',
    formatLabel: 'Formatul rezultatului',
    formatSame: 'Același ca al fișierului',
    cancel: 'Oprește',
    mapTitle: 'Hartă',
    axisLon: 'Longitudine L (grade, est)',
    axisLat: 'Latitudine B (grade, nord)',
    axisEastStereo: 'Est E (m) — „Y” la topografi',
    axisNorthStereo: 'Nord N (m) — „X” la topografi',
    axisEast: 'Est E (m)',
    axisNorth: 'Nord N (m)',
    heightEllipsoidal: 'Înălțime elipsoidală h (m), opțional',
    heightBlackSea: 'Altitudine normală H, Marea Neagră 1975 (m), opțional',
    heightEvrf: 'Altitudine normală H, EVRF2007 (m), opțional',
    heightCopied: 'Înălțime (m), opțional — se copiază neschimbată',
    hEllipsoidal: 'h elipsoidală',
    hBlackSea: 'H normală Marea Neagră 1975',
    hEvrf: 'H normală EVRF2007',
    noteHeights: (a, b) => `Z: ${a} → ${b}.`,
    noteCopied: 'Z se copiază neschimbat.',
    noteGrids: (g) => `Grile: ${g}.`,
    sysEtrs89: 'ETRS89', sysSt70: 'Stereo 70', sysSt30: 'Stereo 30 București',
    sysTmz34: 'Transverse Mercator zona 34', sysTmz35: 'Transverse Mercator zona 35', sysLaea: 'ETRS89-LAEA',
    needXY: 'Completați X și Y.',
    converting: 'Se transformă…',
    pointsDone: (n, f, from, to) => `${n} ${n === 1 ? 'linie' : 'linii'} ${from} → ${to}; ${f === 0 ? 'toate s-au transformat' : f + (f === 1 ? ' punct nu s-a putut transforma (marcat cu ✗)' : ' puncte nu s-au putut transforma (marcate cu ✗)')}.`,
    pointsEmpty: 'Scrieți sau lipiți cel puțin un punct.',
    tableShown: (n, all) => `Tabelul arată primele ${n} din ${all} de linii; descărcarea le are pe toate.`,
    colNr: 'Nr.', colName: 'Nume', colRest: 'Alte câmpuri', colState: 'Stare',
    cellOk: '✓', cellFailed: '✗ eșuat', cellNotPoint: '✗ nu este punct',
    fileRead: (name, lines) => `Fișierul ${name} (${lines} linii) a fost citit.`,
    fileTooLargeText: (name) => `Fișierul ${name} este prea mare pentru caseta de text; se trimite așa cum este.`,
    fileChosen: (name, size) => `Ales: ${name} (${size}).`,
    noFile: 'Alegeți mai întâi un fișier.',
    tooLarge: (size, max) => `Fișierul are ${size}; serverul primește cel mult ${max} MB. Împărțiți-l sau folosiți linia de comandă (krestel convert).`,
    uploading: (p, done, all) => `Se încarcă: ${p}% (${done} din ${all})`,
    convertingFile: 'Se transformă… (serverul lucrează)',
    downloading: (done, all) => all ? `Se descarcă rezultatul: ${done} din ${all}` : `Se descarcă rezultatul: ${done}`,
    fileDone: (name, size) => `Gata: ${name} (${size}).`,
    downloadFile: (name) => `Descarcă ${name}`,
    cancelled: 'Oprit.',
    networkError: 'Serverul nu răspunde (rețea întreruptă sau cerere refuzată).',
    unauthorized: 'Cheia de acces lipsește sau nu este bună: scrieți cheia primită de la administrator în câmpul „Cheie de acces” din antet.',
    serverError: (status, text) => `Eroare ${status}: ${text}`,
    previewSkipped: (max) => `Previzualizarea pe hartă se omite pentru fișiere mai mari de ${max} MB.`,
    previewPointsSkipped: (max) => `Previzualizarea pe hartă se omite pentru liste de peste ${max} de puncte.`,
    previewFailed: (text) => `Previzualizarea pe hartă nu s-a putut face: ${text}`,
    previewWorking: 'Se pregătește previzualizarea pe hartă…',
    previewShown: (n, what) => `Pe hartă: ${n} ${n === 1 ? 'obiect' : 'obiecte'} din ${what}.`,
    previewNothing: 'Nimic de arătat pe hartă.',
    noLeaflet: 'Harta nu este disponibilă (Leaflet nu s-a încărcat).',
    noBasemap: 'Fără hartă de fundal; caroiajul are pasul de 1°.',
    popupEtrs: 'ETRS89 (L, B)',
    loadFailed: (text) => `Lista transformărilor nu s-a putut citi: ${text}`,
    map: 'Hartă',
    pointWord: 'punctul',
  },
  en: {
    skip: 'Skip to content',
    tagline: 'Coordinate transformations between ETRS89, Stereo 70, Stereo 30, TM 34/35 and LAEA by the official grid method',
    tokenLabel: 'Access token',
    transformationTitle: 'Transformation',
    transformationLabel: 'From system … to system …',
    loading: 'Loading…',
    zoneLegend: 'Transverse Mercator zone',
    zone34: 'Zone 34 (west of 24° E)',
    zone35: 'Zone 35 (east of 24° E)',
    tabPoint: 'One point',
    tabPoints: 'List of points',
    tabFiles: 'Files',
    exactPoint: 'All digits (exact)',
    exact: 'All digits (exact)',
    convert: 'Convert',
    resultTitle: 'Result',
    copy: 'Copy',
    copyAll: 'Copy all',
    copied: 'Copied to the clipboard.',
    copyFailed: 'Could not copy; select the text and copy it by hand.',
    pointsLabel: 'Points, one a line: name (optional), X Y (Z), other fields',
    pointsHelp: 'Fields separated by blanks, tabs, commas or semicolons; decimal point; lines starting with # are comments; a first line without numbers is a table header. You can drop a text or CSV file here.',
    pointsFile: 'Or choose a text / CSV file',
    northingFirst: 'Northing first (X = north, Y = east, as surveyors write)',
    download: 'Download the result',
    tableCaption: 'The converted points',
    fileLabel: 'Choose or drop a file here: a zip of shapefiles, GeoPackage, GeoJSON, DXF or CSV',
    formatLabel: 'Output format',
    formatSame: 'Same as the input',
    cancel: 'Stop',
    mapTitle: 'Map',
    axisLon: 'Longitude L (degrees east)',
    axisLat: 'Latitude B (degrees north)',
    axisEastStereo: 'Easting E (m) — surveyors’ “Y”',
    axisNorthStereo: 'Northing N (m) — surveyors’ “X”',
    axisEast: 'Easting E (m)',
    axisNorth: 'Northing N (m)',
    heightEllipsoidal: 'Ellipsoidal height h (m), optional',
    heightBlackSea: 'Normal height H, Black Sea 1975 (m), optional',
    heightEvrf: 'Normal height H, EVRF2007 (m), optional',
    heightCopied: 'Height (m), optional — copied unchanged',
    hEllipsoidal: 'ellipsoidal h',
    hBlackSea: 'Black Sea 1975 normal H',
    hEvrf: 'EVRF2007 normal H',
    noteHeights: (a, b) => `Z: ${a} → ${b}.`,
    noteCopied: 'Z is copied unchanged.',
    noteGrids: (g) => `Grids: ${g}.`,
    sysEtrs89: 'ETRS89', sysSt70: 'Stereo 70', sysSt30: 'Stereo 30 Bucharest',
    sysTmz34: 'Transverse Mercator zone 34', sysTmz35: 'Transverse Mercator zone 35', sysLaea: 'ETRS89-LAEA',
    needXY: 'Fill in X and Y.',
    converting: 'Converting…',
    pointsDone: (n, f, from, to) => `${n} ${n === 1 ? 'line' : 'lines'} ${from} → ${to}; ${f === 0 ? 'all converted' : f + (f === 1 ? ' point could not be converted (marked ✗)' : ' points could not be converted (marked ✗)')}.`,
    pointsEmpty: 'Type or paste at least one point.',
    tableShown: (n, all) => `The table shows the first ${n} of ${all} lines; the download has them all.`,
    colNr: 'No.', colName: 'Name', colRest: 'Other fields', colState: 'State',
    cellOk: '✓', cellFailed: '✗ failed', cellNotPoint: '✗ not a point',
    fileRead: (name, lines) => `Read the file ${name} (${lines} lines).`,
    fileTooLargeText: (name) => `The file ${name} is too large for the text box; it is sent as it is.`,
    fileChosen: (name, size) => `Chosen: ${name} (${size}).`,
    noFile: 'Choose a file first.',
    tooLarge: (size, max) => `The file is ${size}; the server takes at most ${max} MB. Split it or use the command line (krestel convert).`,
    uploading: (p, done, all) => `Uploading: ${p}% (${done} of ${all})`,
    convertingFile: 'Converting… (the server is working)',
    downloading: (done, all) => all ? `Downloading the result: ${done} of ${all}` : `Downloading the result: ${done}`,
    fileDone: (name, size) => `Done: ${name} (${size}).`,
    downloadFile: (name) => `Download ${name}`,
    cancelled: 'Stopped.',
    networkError: 'The server does not answer (network down or request refused).',
    unauthorized: 'The access token is missing or wrong: type the token you were given into the “Access token” field in the header.',
    serverError: (status, text) => `Error ${status}: ${text}`,
    previewSkipped: (max) => `The map preview is skipped for files larger than ${max} MB.`,
    previewPointsSkipped: (max) => `The map preview is skipped for lists of more than ${max} points.`,
    previewFailed: (text) => `The map preview could not be made: ${text}`,
    previewWorking: 'Preparing the map preview…',
    previewShown: (n, what) => `On the map: ${n} ${n === 1 ? 'feature' : 'features'} of ${what}.`,
    previewNothing: 'Nothing to show on the map.',
    noLeaflet: 'The map is not available (Leaflet did not load).',
    noBasemap: 'No background map; the grid lines are 1° apart.',
    popupEtrs: 'ETRS89 (L, B)',
    loadFailed: (text) => `Could not read the list of transformations: ${text}`,
    map: 'Map',
    pointWord: 'point',
  },
};

let lang = localStorage.getItem('krestel.lang') === 'en' ? 'en' : 'ro';

function t(key, ...args) {
  const text = TEXTS[lang][key] !== undefined ? TEXTS[lang][key] : TEXTS.ro[key];
  return typeof text === 'function' ? text(...args) : (text !== undefined ? text : key);
}

// Messages shown in the page are kept as {key, args} (or a server's own
// text), so a change of language writes them again.
const shown = new Map();

function show(element, wording) {
  if (!wording) {
    shown.delete(element);
    element.textContent = '';
    if (element.classList.contains('message')) element.hidden = true;
    return;
  }
  shown.set(element, wording);
  element.textContent = wording.key ? t(wording.key, ...(wording.args || [])) : wording.text;
  element.hidden = false;
}

const msg = (key, ...args) => ({ key, args });

function applyLanguage() {
  document.documentElement.lang = lang;
  document.querySelectorAll('[data-i18n]').forEach((el) => { el.textContent = t(el.dataset.i18n); });
  $('lang-ro').setAttribute('aria-pressed', String(lang === 'ro'));
  $('lang-en').setAttribute('aria-pressed', String(lang === 'en'));
  $('map').setAttribute('aria-label', t('map'));
  shown.forEach((wording, element) => show(element, wording));
  updateLabels();
  renderPointResult();
  renderPointsTable();
  renderFileLink();
  if (mapState.map) updateMapNotes();
}

function setLanguage(value) {
  lang = value;
  localStorage.setItem('krestel.lang', value);
  applyLanguage();
}

// ---------------------------------------------------------------- numbers

// The text `std::to_chars(value, fixed, decimals)` writes: the double's exact
// decimal value rounded half to even (JavaScript's toFixed rounds exact ties
// up), so the page shows what `krestel points` prints.
function fixed(value, decimals) {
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
function formatNumber(value, system, isHeight, exact) {
  if (exact) return shortest(value);
  return fixed(value, system === 'etrs89' && !isHeight ? 9 : 3);
}

function formatSize(bytes) {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1024 / 1024).toFixed(1)} MB`;
}

// ---------------------------------------------------------------- systems

const SYSTEM_KEYS = { etrs89: 'sysEtrs89', st70: 'sysSt70', st30: 'sysSt30', tmz34: 'sysTmz34', tmz35: 'sysTmz35', laea: 'sysLaea' };
const systemName = (code) => t(SYSTEM_KEYS[code] || code);
const isStereo = (code) => code === 'st70' || code === 'st30';

// Labels of X, Y and Z of system `code`, long (fields) and short (results).
function axes(code, heightsCopied) {
  let x, y, z, sx, sy, sz, unit;
  if (code === 'etrs89') {
    x = t('axisLon'); y = t('axisLat'); z = t('heightEllipsoidal'); sx = 'L'; sy = 'B'; sz = 'h'; unit = '°';
  } else {
    x = t(isStereo(code) ? 'axisEastStereo' : 'axisEast');
    y = t(isStereo(code) ? 'axisNorthStereo' : 'axisNorth');
    z = t(isStereo(code) ? 'heightBlackSea' : 'heightEvrf');
    sx = 'E'; sy = 'N'; sz = 'H'; unit = 'm';
  }
  if (heightsCopied) z = t('heightCopied');
  return { x, y, z, sx, sy, sz, unit };
}

function heightName(code) {
  if (code === 'etrs89') return t('hEllipsoidal');
  return t(isStereo(code) ? 'hBlackSea' : 'hEvrf');
}

// The pairs that lead to ETRS89 longitude and latitude for the map.
function hopsToEtrs89(code) {
  if (code === 'etrs89') return [];
  if (isStereo(code)) return ['etrs89'];
  return ['st70', 'etrs89'];
}

// ---------------------------------------------------------------- the API

const state = {
  config: { token_required: false, max_upload_mb: 512, max_points: 2000000, tiles: '' },
  rows: [],          // the transformations of /api/v1/transformations
  options: [],       // {option, text, rows}, by window_option
};

function token() { return sessionStorage.getItem('krestel.token') || ''; }

function authHeaders(headers = {}) {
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

function failureFromText(status, text) {
  if (status === 401) {
    $('token-box').hidden = false;
    return { key: 'unauthorized', args: [], detail: text };
  }
  if (status === 422 || status === 400 || status === 413 || status === 415) return { text: String(text).trim() };
  return msg('serverError', status, String(text).trim());
}

function wordingText(wording) { return wording.key ? t(wording.key, ...(wording.args || [])) : wording.text; }

class ApiError extends Error {
  constructor(wording) { super(wordingText(wording)); this.wording = wording; }
}

async function api(path, options = {}) {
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

function query(params) {
  return Object.entries(params).filter(([, v]) => v !== undefined && v !== null && v !== '')
    .map(([k, v]) => `${encodeURIComponent(k)}=${encodeURIComponent(v)}`).join('&');
}

// Converts [[x, y], ...] from `from` to ETRS89 through the JSON form of
// /api/v1/points, hop by hop; a point that fails on the way becomes null.
async function coordinatesToEtrs89(from, coordinates) {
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

// ---------------------------------------------------------------- transformation choice

function currentOption() {
  const value = Number($('transformation').value);
  return state.options.find((o) => o.option === value) || state.options[0];
}

function currentZone() {
  const checked = document.querySelector('input[name=zone]:checked');
  return checked ? Number(checked.value) : 35;
}

function currentRow() {
  const option = currentOption();
  if (!option) return null;
  if (option.rows.length > 1) return option.rows.find((r) => r.tm_zone === currentZone()) || option.rows[0];
  return option.rows[0];
}

function fillTransformations(rows) {
  state.rows = rows;
  const byOption = new Map();
  rows.forEach((row) => {
    if (!byOption.has(row.window_option)) byOption.set(row.window_option, { option: row.window_option, text: row.item_text.trim(), rows: [] });
    byOption.get(row.window_option).rows.push(row);
  });
  state.options = [...byOption.values()].sort((a, b) => a.option - b.option);
  const select = $('transformation');
  select.textContent = '';
  state.options.forEach((o) => {
    const option = document.createElement('option');
    option.value = String(o.option);
    option.textContent = o.text;
    select.appendChild(option);
  });
  const saved = localStorage.getItem('krestel.transformation');
  if (saved !== null && state.options.some((o) => String(o.option) === saved)) select.value = saved;
  const zone = localStorage.getItem('krestel.zone');
  if (zone === '34' || zone === '35') document.querySelector(`input[name=zone][value="${zone}"]`).checked = true;
  select.disabled = false;
  updateLabels();
}

function updateLabels() {
  const option = currentOption();
  const row = currentRow();
  $('zone-box').hidden = !option || option.rows.length < 2;
  if (!row) return;
  const copied = row.heights === 'copied';
  const a = axes(row.from, copied);
  $('point-x-label').textContent = a.x;
  $('point-y-label').textContent = a.y;
  $('point-z-label').textContent = a.z;
  const notes = [`${systemName(row.from)} → ${systemName(row.to)}.`];
  notes.push(copied ? t('noteCopied') : t('noteHeights', heightName(row.from), heightName(row.to)));
  const grids = [...(row.plane_grids || [])];
  if (row.quasigeoid) grids.push('EGG97_QGRJ.GRD');
  if (grids.length) notes.push(t('noteGrids', grids.join(', ')));
  $('transformation-note').textContent = notes.join(' ');
}

function transformationChanged() {
  const option = currentOption();
  if (option) localStorage.setItem('krestel.transformation', String(option.option));
  localStorage.setItem('krestel.zone', String(currentZone()));
  updateLabels();
  if ($('point-x').value.trim() && $('point-y').value.trim()) convertPoint(false);
}

// ---------------------------------------------------------------- one point

const point = { timer: 0, controller: null, sequence: 0, result: null };

function fieldValue(id) {
  const text = $(id).value.trim();
  // A decimal comma, as many Romanian documents write it, read as a point.
  return /^[-+]?\d+,\d+$/.test(text) ? text.replace(',', '.') : text;
}

const NUMBER = /^-?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?$/;

async function convertPoint(typing) {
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

function renderPointResult() {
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

async function copyText(text, statusElement) {
  let ok = false;
  try {
    if (navigator.clipboard && window.isSecureContext) {
      await navigator.clipboard.writeText(text);
      ok = true;
    }
  } catch (e) { ok = false; }
  if (!ok) {
    const area = document.createElement('textarea');
    area.value = text;
    area.setAttribute('readonly', '');
    area.style.position = 'fixed';
    area.style.left = '-9999px';
    document.body.appendChild(area);
    area.select();
    try { ok = document.execCommand('copy'); } catch (e) { ok = false; }
    area.remove();
  }
  show(statusElement, msg(ok ? 'copied' : 'copyFailed'));
  setTimeout(() => { if (shown.get(statusElement) && shown.get(statusElement).key === (ok ? 'copied' : 'copyFailed')) show(statusElement, null); }, 4000);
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

// ---------------------------------------------------------------- points format (as points/Points.cpp reads it)

const isFieldNumber = (f) => f !== '' && (NUMBER.test(f) || /^-?(inf|infinity|nan(\([0-9A-Za-z_]*\))?)$/i.test(f));

function fieldsOf(line, separator) {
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

function headerSeparator(line) {
  for (const s of [';', '\t', ',']) if (line.includes(s)) return s;
  return ' ';
}

function readNamedPoint(line) {
  for (const s of [';', '\t', ',']) {
    if (line.includes(s)) {
      const p = readPointLine(line, s);
      if (p) return p;
    }
  }
  return readPointLine(line, ' ');
}

function readPlainPoint(line) {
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
function inputRows(text) {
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

// ---------------------------------------------------------------- a list of points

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
  const ne = $('points-ne').checked, exact = $('points-exact').checked;
  points.busy = true;
  $('points-go').disabled = true;
  show($('points-status'), msg('converting'));
  try {
    const response = await api(`/api/v1/points?${query({ from: row.from, to: row.to, ne: ne ? 1 : '', exact: exact ? 1 : '' })}`, {
      method: 'POST', headers: { 'Content-Type': 'text/plain; charset=utf-8' }, body: text,
    });
    const output = await response.text();
    const failed = Number(response.headers.get('X-Krestel-Failed') || 0);
    const outLines = output.split('\n');
    if (outLines[outLines.length - 1] === '') outLines.pop();
    points.result = { row, ne, exact, input: inputRows(text), output: outLines, text: output, failed, name: points.source ? points.source.name : '' };
    show($('points-status'), msg('pointsDone', outLines.length, failed, row.from, row.to));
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

// An output line as cells: name, numbers, rest (by the input line it comes from).
function outputCells(result, index) {
  const line = result.output[index];
  const input = result.input[index];
  const failed = line === '*' || (input && input.kind === 'point' && (readPlainPoint(line) || readNamedPoint(line)) === null);
  if (input && input.kind === 'point') {
    const p = input.point;
    const out = failed ? null : (readPlainPoint(line) || readNamedPoint(line));
    const numbers = out ? out.numbers : p.numbers.map(() => '*');
    return { failed, name: p.named ? p.name : '', numbers, rest: p.rest, kind: 'point' };
  }
  return { failed: true, name: '', numbers: [], rest: input ? input.text : line, kind: 'bad' };
}

function cell(tag, text, className) {
  const element = document.createElement(tag);
  element.textContent = text;
  if (className) element.className = className;
  return element;
}

function renderPointsTable() {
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
    tr.appendChild(cell('td', c.failed ? t(c.kind === 'bad' ? 'cellNotPoint' : 'cellFailed') : t('cellOk'), 'state'));
    fragment.appendChild(tr);
  }
  tbody.appendChild(fragment);
  const caption = $('points-table-caption');
  caption.textContent = `${t('tableCaption')} (${systemName(result.row.from)} → ${systemName(to)})`;
  if (result.output.length - first > TABLE_ROWS) caption.textContent += ' — ' + t('tableShown', TABLE_ROWS, result.output.length - first);
}

function downloadName(name, to, fallback) {
  const base = name || fallback;
  const dot = base.lastIndexOf('.');
  return dot > 0 ? `${base.slice(0, dot)}_${to}${base.slice(dot)}` : `${base}_${to}.txt`;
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

// ---------------------------------------------------------------- files

const files = { file: null, xhr: null, link: null, previewSequence: 0 };
const PREVIEW_MAX_MB = 5;

function chooseFile(file) {
  files.file = file || null;
  show($('file-error'), null);
  $('file-done').hidden = true;
  if (!file) { show($('file-chosen'), null); return; }
  show($('file-chosen'), msg('fileChosen', file.name, formatSize(file.size)));
  checkFileSize(file);
}

function checkFileSize(file) {
  const max = Number(state.config.max_upload_mb);
  if (max > 0 && file.size > max * 1024 * 1024) {
    show($('file-error'), msg('tooLarge', formatSize(file.size), max));
    return false;
  }
  return true;
}

function contentDispositionName(header) {
  if (!header) return '';
  const star = /filename\*\s*=\s*(?:UTF-8|utf-8)''([^;]+)/.exec(header);
  if (star) { try { return decodeURIComponent(star[1].trim()); } catch (e) { /* fall through */ } }
  const plain = /filename\s*=\s*"((?:[^"\\]|\\.)*)"|filename\s*=\s*([^;]+)/.exec(header);
  if (plain) return (plain[1] !== undefined ? plain[1].replace(/\\(.)/g, '$1') : plain[2].trim());
  return '';
}

function setProgress(value) {
  const bar = $('file-progress');
  bar.hidden = value === null;
  if (value === undefined) bar.removeAttribute('value');
  else if (value !== null) bar.value = value;
}

function convertFile() {
  const row = currentRow();
  const file = files.file;
  show($('file-error'), null);
  if (!file) { show($('file-error'), msg('noFile')); return; }
  if (!row || files.xhr) return;
  if (!checkFileSize(file)) return;
  $('file-done').hidden = true;
  if (files.link) { URL.revokeObjectURL(files.link.url); files.link = null; }
  const format = $('file-format').value;
  const xhr = new XMLHttpRequest();
  files.xhr = xhr;
  xhr.open('POST', `/api/v1/convert?${query({ from: row.from, to: row.to, format, name: file.name })}`);
  xhr.responseType = 'blob';
  const headers = authHeaders({ 'Content-Type': 'application/octet-stream' });
  Object.entries(headers).forEach(([k, v]) => xhr.setRequestHeader(k, v));
  let phase = 'upload';
  xhr.upload.onprogress = (e) => {
    if (!e.lengthComputable) return;
    const p = Math.floor((e.loaded / e.total) * 100);
    setProgress(p);
    show($('file-status'), msg('uploading', p, formatSize(e.loaded), formatSize(e.total)));
  };
  xhr.upload.onload = () => {
    phase = 'converting';
    setProgress(undefined);
    show($('file-status'), msg('convertingFile'));
  };
  xhr.onprogress = (e) => {
    if (xhr.status !== 200) return;
    phase = 'download';
    if (e.lengthComputable) setProgress(Math.floor((e.loaded / e.total) * 100));
    show($('file-status'), msg('downloading', formatSize(e.loaded), e.lengthComputable ? formatSize(e.total) : ''));
  };
  const finish = () => {
    files.xhr = null;
    $('file-go').disabled = false;
    $('file-cancel').hidden = true;
    setProgress(null);
  };
  xhr.onload = async () => {
    finish();
    if (xhr.status !== 200) {
      const text = xhr.response ? await xhr.response.text() : '';
      let message = text;
      try { message = JSON.parse(text).error || text; } catch (e) { /* not JSON */ }
      show($('file-status'), null);
      show($('file-error'), failureFromText(xhr.status, message || xhr.statusText));
      return;
    }
    const blob = xhr.response;
    const name = contentDispositionName(xhr.getResponseHeader('Content-Disposition')) || downloadName(file.name, row.to, 'krestel');
    files.link = { url: URL.createObjectURL(blob), name, size: blob.size };
    renderFileLink();
    show($('file-status'), msg('fileDone', name, formatSize(blob.size)));
    previewFile(file, row, format, blob, xhr.getResponseHeader('Content-Type') || '');
  };
  xhr.onerror = () => {
    finish();
    show($('file-status'), null);
    // A server that refuses a body it will not read may close the connection
    // before the browser sees its answer.
    show($('file-error'), phase === 'upload' && Number(state.config.max_upload_mb) > 0 &&
      file.size > Number(state.config.max_upload_mb) * 1024 * 1024
      ? msg('tooLarge', formatSize(file.size), state.config.max_upload_mb) : msg('networkError'));
  };
  xhr.onabort = () => { finish(); show($('file-status'), msg('cancelled')); };
  $('file-go').disabled = true;
  $('file-cancel').hidden = false;
  setProgress(0);
  show($('file-status'), msg('uploading', 0, formatSize(0), formatSize(file.size)));
  xhr.send(file);
}

function renderFileLink() {
  const link = files.link;
  $('file-done').hidden = !link;
  if (!link) return;
  const a = $('file-link');
  a.href = link.url;
  a.download = link.name;
  a.textContent = t('downloadFile', link.name);
}

// ---------------------------------------------------------------- zip (for the preview of several layers)

async function inflateRaw(bytes) {
  const stream = new Blob([bytes]).stream().pipeThrough(new DecompressionStream('deflate-raw'));
  return new Uint8Array(await new Response(stream).arrayBuffer());
}

// The entries of a zip archive: [{name, bytes}], stored or deflated.
async function unzip(buffer) {
  const view = new DataView(buffer);
  let end = -1;
  for (let i = buffer.byteLength - 22; i >= Math.max(0, buffer.byteLength - 65557); --i) {
    if (view.getUint32(i, true) === 0x06054b50) { end = i; break; }
  }
  if (end < 0) throw new Error('zip');
  const count = view.getUint16(end + 10, true);
  let offset = view.getUint32(end + 16, true);
  const decoder = new TextDecoder();
  const entries = [];
  for (let n = 0; n < count; ++n) {
    if (view.getUint32(offset, true) !== 0x02014b50) throw new Error('zip');
    const method = view.getUint16(offset + 10, true);
    const compressed = view.getUint32(offset + 20, true);
    const nameLength = view.getUint16(offset + 28, true);
    const extraLength = view.getUint16(offset + 30, true);
    const commentLength = view.getUint16(offset + 32, true);
    const local = view.getUint32(offset + 42, true);
    const name = decoder.decode(new Uint8Array(buffer, offset + 46, nameLength));
    offset += 46 + nameLength + extraLength + commentLength;
    const dataStart = local + 30 + view.getUint16(local + 26, true) + view.getUint16(local + 28, true);
    const data = new Uint8Array(buffer, dataStart, compressed);
    if (name.endsWith('/')) continue;
    entries.push({ name, bytes: method === 0 ? data : method === 8 ? await inflateRaw(data) : null });
  }
  return entries;
}

// ---------------------------------------------------------------- file preview

// GeoJSON layers of the converted file ([{name, collection}]) from an answer.
async function geojsonLayers(blob, type, name) {
  const head = new Uint8Array(await blob.slice(0, 4).arrayBuffer());
  if (head[0] === 0x50 && head[1] === 0x4b) {
    const entries = await unzip(await blob.arrayBuffer());
    return entries.filter((e) => e.bytes && /\.(geo)?json$/i.test(e.name))
      .map((e) => ({ name: e.name.replace(/\.(geo)?json$/i, ''), collection: JSON.parse(new TextDecoder().decode(e.bytes)) }));
  }
  return [{ name: name.replace(/\.(geo)?json$/i, ''), collection: JSON.parse(await blob.text()) }];
}

async function previewFile(file, row, format, blob, type) {
  if (!mapState.map) return;
  const sequence = ++files.previewSequence;
  if (file.size > PREVIEW_MAX_MB * 1024 * 1024) {
    setMapContent(null, msg('previewSkipped', PREVIEW_MAX_MB));
    return;
  }
  setMapNote(msg('previewWorking'));
  try {
    let answer = blob;
    let answerName = files.link ? files.link.name : file.name;
    if (format !== 'GeoJSON') {
      const response = await api(`/api/v1/convert?${query({ from: row.from, to: row.to, format: 'GeoJSON', name: file.name })}`, {
        method: 'POST', headers: { 'Content-Type': 'application/octet-stream' }, body: file,
      });
      answer = await response.blob();
      answerName = contentDispositionName(response.headers.get('Content-Disposition')) || answerName;
    }
    const targets = await geojsonLayers(answer, type, answerName);
    const layers = [];
    for (const target of targets) {
      let collection = target.collection;
      let system = row.to;
      for (const next of hopsToEtrs89(row.to)) {
        const response = await api(`/api/v1/geojson?${query({ from: system, to: next })}`, {
          method: 'POST', headers: { 'Content-Type': 'application/geo+json' }, body: JSON.stringify(collection),
        });
        collection = await response.json();
        system = next;
      }
      layers.push({ name: target.name, target: target.collection, etrs89: collection });
    }
    if (sequence !== files.previewSequence) return;
    drawFileLayers(layers, row, file.name);
  } catch (error) {
    if (sequence !== files.previewSequence) return;
    setMapContent(null, msg('previewFailed', error.message));
  }
}

const PALETTE = ['#1b5e9e', '#c05a00', '#2e7d32', '#7b1fa2', '#00838f', '#ad1457'];

function featuresOf(collection) {
  if (!collection) return [];
  if (collection.type === 'FeatureCollection') return collection.features || [];
  if (collection.type === 'Feature') return [collection];
  return [{ type: 'Feature', properties: {}, geometry: collection }];
}

function drawFileLayers(layers, row, fileName) {
  const group = L.featureGroup();
  let count = 0;
  layers.forEach((layer, n) => {
    const color = PALETTE[n % PALETTE.length];
    const targets = featuresOf(layer.target);
    const features = featuresOf(layer.etrs89);
    const many = features.length > 300;
    features.forEach((feature, i) => {
      if (!feature.geometry) return;
      const target = targets[i];
      const geo = L.geoJSON(feature, {
        style: () => ({ color, weight: 2, fillOpacity: 0.15 }),
        pointToLayer: (f, latlng) => (many ? L.circleMarker(latlng, { radius: 5, color, weight: 2, fillOpacity: 0.7 })
          : L.marker(latlng, { keyboard: true, title: featureTitle(f, layer.name, i) })),
      });
      geo.bindPopup(() => featurePopup(feature, target, row, layer.name, i));
      group.addLayer(geo);
      count += 1;
    });
  });
  setMapContent(count ? group : null, count ? msg('previewShown', count, fileName) : msg('previewNothing'));
}

function featureTitle(feature, layerName, index) {
  const p = feature.properties || {};
  const keys = Object.keys(p);
  const key = ['name', 'nume', 'denumire', 'label', 'id', 'fid'].map((w) => keys.find((k) => k.toLowerCase() === w))
    .find((k) => k !== undefined && p[k] !== null && p[k] !== '');
  return key ? `${layerName}: ${p[key]}` : `${layerName} #${index + 1}`;
}

function featurePopup(feature, target, row, layerName, index) {
  const rows = [];
  const g = feature.geometry;
  if (g && g.type === 'Point' && target && target.geometry && target.geometry.type === 'Point') {
    const c = target.geometry.coordinates;
    if (row.to !== 'etrs89') rows.push([row.to, [formatNumber(c[0], row.to, false, false), formatNumber(c[1], row.to, false, false)]]);
    rows.push(['etrs89', [fixed(g.coordinates[0], 9), fixed(g.coordinates[1], 9)]]);
  }
  const box = popupContent(featureTitle(feature, layerName, index), rows);
  const properties = feature.properties || {};
  const keys = Object.keys(properties);
  if (keys.length) {
    const table = document.createElement('table');
    table.className = 'props';
    keys.slice(0, 20).forEach((k) => {
      const tr = document.createElement('tr');
      tr.append(cell('th', k), cell('td', properties[k] === null ? '' : String(properties[k])));
      table.appendChild(tr);
    });
    box.appendChild(table);
  }
  return box;
}

// ---------------------------------------------------------------- the map

const mapState = { map: null, layer: null, note: null, basemapNote: null };

function popupContent(title, systems) {
  const box = document.createElement('div');
  box.className = 'popup';
  if (title) box.appendChild(cell('strong', title));
  const list = document.createElement('dl');
  systems.forEach(([code, values]) => {
    const a = axes(code, false);
    list.appendChild(cell('dt', systemName(code)));
    list.appendChild(cell('dd', `${a.sx} ${values[0]}  ${a.sy} ${values[1]}`));
  });
  if (systems.length) box.appendChild(list);
  return box;
}

function setMapNote(wording) {
  mapState.note = wording;
  updateMapNotes();
}

function updateMapNotes() {
  const parts = [];
  if (mapState.basemapNote) parts.push(t(mapState.basemapNote));
  if (mapState.note) parts.push(wordingText(mapState.note));
  $('map-note').textContent = parts.join(' ');
}

function setMapContent(layer, note, options = {}) {
  const map = mapState.map;
  if (!map) return;
  if (mapState.layer) map.removeLayer(mapState.layer);
  mapState.layer = layer;
  if (layer) {
    map.invalidateSize();
    layer.addTo(map);
    if (options.point) map.setView(options.point, Math.max(map.getZoom(), 13));
    else {
      const bounds = options.bounds || layer.getBounds();
      if (bounds.isValid()) map.fitBounds(bounds, { padding: [24, 24], maxZoom: 17 });
    }
  }
  setMapNote(note);
}

function initMap() {
  if (typeof L === 'undefined') {
    $('map-note').textContent = t('noLeaflet');
    return;
  }
  const map = L.map('map', { preferCanvas: false, keyboard: true }).setView([45.9, 24.9], 6);
  mapState.map = map;
  if (state.config.tiles) {
    L.tileLayer(state.config.tiles, { maxZoom: 19, attribution: state.config.tiles_attribution || '' }).addTo(map);
  } else {
    // A plain background: lines every degree over Romania for a sense of place.
    const lines = [];
    for (let lon = 19; lon <= 31; ++lon) lines.push([[42.5, lon], [49, lon]]);
    for (let lat = 43; lat <= 49; ++lat) lines.push([[lat, 19], [lat, 31]]);
    L.polyline(lines, { color: '#9aa7b4', weight: 1, dashArray: '4 4', interactive: false }).addTo(map);
    mapState.basemapNote = 'noBasemap';
  }
  L.control.scale({ metric: true, imperial: false }).addTo(map);
  // The layout may change the map's size after it is made (fonts, narrow screens, tabs).
  if (window.ResizeObserver) new ResizeObserver(() => map.invalidateSize()).observe($('map'));
  updateMapNotes();
}

// ---------------------------------------------------------------- tabs

function selectTab(tab, focus) {
  document.querySelectorAll('[role=tab]').forEach((other) => {
    const selected = other === tab;
    other.setAttribute('aria-selected', String(selected));
    other.tabIndex = selected ? 0 : -1;
    $(other.getAttribute('aria-controls')).hidden = !selected;
  });
  if (focus) tab.focus();
  if (mapState.map) mapState.map.invalidateSize();
}

function setUpTabs() {
  const tabs = [...document.querySelectorAll('[role=tab]')];
  tabs.forEach((tab, i) => {
    tab.addEventListener('click', () => selectTab(tab, false));
    tab.addEventListener('keydown', (e) => {
      let next = null;
      if (e.key === 'ArrowRight') next = tabs[(i + 1) % tabs.length];
      else if (e.key === 'ArrowLeft') next = tabs[(i - 1 + tabs.length) % tabs.length];
      else if (e.key === 'Home') next = tabs[0];
      else if (e.key === 'End') next = tabs[tabs.length - 1];
      if (next) { e.preventDefault(); selectTab(next, true); }
    });
  });
}

// ---------------------------------------------------------------- start

function dropTarget(element, onFile) {
  element.addEventListener('dragover', (e) => { e.preventDefault(); element.classList.add('dragging'); });
  element.addEventListener('dragleave', () => element.classList.remove('dragging'));
  element.addEventListener('drop', (e) => {
    e.preventDefault();
    element.classList.remove('dragging');
    if (e.dataTransfer && e.dataTransfer.files.length) onFile(e.dataTransfer.files[0]);
  });
}

async function start() {
  $('lang-ro').addEventListener('click', () => setLanguage('ro'));
  $('lang-en').addEventListener('click', () => setLanguage('en'));
  setUpTabs();
  applyLanguage();

  // A file dropped beside the drop zones does not replace the page.
  window.addEventListener('dragover', (e) => e.preventDefault());
  window.addEventListener('drop', (e) => e.preventDefault());

  $('token').value = token();
  $('token').addEventListener('input', () => {
    sessionStorage.setItem('krestel.token', $('token').value.trim());
  });

  $('transformation').addEventListener('change', transformationChanged);
  document.querySelectorAll('input[name=zone]').forEach((r) => r.addEventListener('change', transformationChanged));

  $('point-form').addEventListener('submit', (e) => { e.preventDefault(); convertPoint(false); });
  ['point-x', 'point-y', 'point-z'].forEach((id) => $(id).addEventListener('input', () => {
    clearTimeout(point.timer);
    point.timer = setTimeout(() => convertPoint(true), 300);
  }));
  $('point-exact').addEventListener('change', renderPointResult);
  $('point-copy').addEventListener('click', () => { if (point.result) copyText(pointResultText(point.result), $('point-copied')); });

  $('points-form').addEventListener('submit', (e) => { e.preventDefault(); convertPoints(); });
  $('points-file').addEventListener('change', () => loadPointsFile($('points-file').files[0]));
  $('points-text').addEventListener('input', () => { if (points.source) points.source = points.source.large ? null : points.source; });
  dropTarget($('points-text'), loadPointsFile);
  $('points-download').addEventListener('click', downloadPoints);
  $('points-copy').addEventListener('click', () => { if (points.result) copyText(points.result.text, $('points-status')); });

  $('files-form').addEventListener('submit', (e) => { e.preventDefault(); convertFile(); });
  $('file-input').addEventListener('change', () => chooseFile($('file-input').files[0]));
  $('file-cancel').addEventListener('click', () => { if (files.xhr) files.xhr.abort(); });
  dropTarget($('drop-zone'), chooseFile);

  try {
    const response = await fetch('/config.json');
    if (response.ok) state.config = { ...state.config, ...(await response.json()) };
  } catch (e) { /* the defaults */ }
  if (state.config.file_extensions) $('file-input').accept = `.zip,${state.config.file_extensions}`;
  $('token-box').hidden = !state.config.token_required;
  if (state.config.version) $('version').textContent = String(state.config.version).replace(/^krestel/, 'Krestel');
  initMap();

  try {
    const response = await api('/api/v1/transformations');
    const table = await response.json();
    fillTransformations(Array.isArray(table) ? table : table.transformations);
    show($('global-message'), null);
  } catch (error) {
    show($('global-message'), msg('loadFailed', error.message));
    if (state.config.token_required) {
      // Once a token is typed, the list is asked again.
      $('token').addEventListener('change', () => { if (!state.options.length) loadTransformationsAgain(); });
    }
  }
  document.body.dataset.ready = 'true';
}

async function loadTransformationsAgain() {
  try {
    const response = await api('/api/v1/transformations');
    const table = await response.json();
    fillTransformations(Array.isArray(table) ? table : table.transformations);
    show($('global-message'), null);
  } catch (error) {
    show($('global-message'), msg('loadFailed', error.message));
  }
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
else start();
})();
