// The page of `krestel serve`: one point, a list of points and files through
// the server's /api/v1, and a Leaflet map of what was converted. Plain
// JavaScript modules, no build step; Romanian by default, English on the switch.
// This one wires the others together at load.
import { api, token } from './api.js';
import { $ } from './dom.js';
import { renderFileLink, setUpFilesForm } from './files.js';
import { loadArea } from './area.js';
import { initMap, mapState, showArea, updateMapNotes } from './map.js';
import { pointTransformationChanged, renderPointResult, setUpPointForm } from './point.js';
import { clearPointsResult, renderPointsTable, setUpPointsForm } from './points.js';
import { state } from './state.js';
import { setUpTabs } from './tabs.js';
import { lang, msg, setLanguage, show, shown, t } from './texts.js';
import { currentOption, currentRow, currentZone, fillTransformations, nameTransformations, updateLabels } from './transformation.js';

function applyLanguage() {
  document.documentElement.lang = lang;
  document.querySelectorAll('[data-i18n]').forEach((el) => { el.textContent = t(el.dataset.i18n); });
  $('lang-ro').setAttribute('aria-pressed', String(lang === 'ro'));
  $('lang-en').setAttribute('aria-pressed', String(lang === 'en'));
  $('map').setAttribute('aria-label', t('map'));
  $('point-reverse').title = t('reverseTitle');
  shown.forEach((wording, element) => show(element, wording));
  nameTransformations();
  updateLabels();
  renderPointResult();
  renderPointsTable();
  renderFileLink();
  if (mapState.map) {
    mapState.redrawGraticule();
    updateMapNotes();
  }
}

function switchLanguage(value) {
  setLanguage(value);
  applyLanguage();
}

// The pair the page shows now, to tell what a change of choice changes.
let shownRow = null;

function transformationChanged() {
  const option = currentOption();
  if (option) localStorage.setItem('krestel.transformation', String(option.option));
  localStorage.setItem('krestel.zone', String(currentZone()));
  updateLabels();
  const previous = shownRow;
  shownRow = currentRow();
  pointTransformationChanged(previous);
  clearPointsResult();
  showArea(shownRow);
}

async function start() {
  $('lang-ro').addEventListener('click', () => switchLanguage('ro'));
  $('lang-en').addEventListener('click', () => switchLanguage('en'));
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

  setUpPointForm();
  setUpPointsForm();
  setUpFilesForm();

  try {
    const response = await fetch('/config.json');
    if (response.ok) state.config = { ...state.config, ...(await response.json()) };
  } catch (e) { /* the defaults */ }
  if (state.config.file_extensions) $('file-input').accept = `.zip,${state.config.file_extensions}`;
  listOutputFormats(state.config.output_formats || []);
  $('token-box').hidden = !state.config.token_required;
  if (state.config.version) $('version').textContent = String(state.config.version).replace(/^krestel/, 'Krestel');
  initMap();

  if (!(await loadTransformations()) && state.config.token_required) {
    // Once a token is typed, the list is asked again.
    $('token').addEventListener('change', () => { if (!state.options.length) loadTransformations(); });
  }
  document.body.dataset.ready = 'true';
}

// The formats the server converts into, as its table names them, after
// "the same as the file's"; shapefiles come back zipped.
function listOutputFormats(formats) {
  const select = $('file-format');
  for (const { driver, name } of formats) {
    const option = document.createElement('option');
    option.value = driver;
    option.textContent = driver === 'ESRI Shapefile' ? `${name} (zip)` : name;
    select.append(option);
  }
}

// The table of transformations from the server; false, after the message
// saying why, when it cannot be had.
async function loadTransformations() {
  try {
    const response = await api('/api/v1/transformations');
    const table = await response.json();
    fillTransformations(Array.isArray(table) ? table : table.transformations);
    shownRow = currentRow();
    show($('global-message'), null);
    if (await loadArea()) showArea(shownRow);
    return true;
  } catch (error) {
    show($('global-message'), msg('loadFailed', error.message));
    return false;
  }
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
else start();
