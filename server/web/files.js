// Files: chosen or dropped, uploaded to /api/v1/convert with its progress,
// the result downloaded and previewed on the map.
import { api, authHeaders, errorWording, failedBody, query } from './api.js';
import { $, dropTarget } from './dom.js';
import { mapState, setMapContent, setMapNote } from './map.js';
import { formatSize } from './numbers.js';
import { drawFileLayers, geojsonLayers } from './filePreview.js';
import { remember, remembered, state } from './state.js';
import { hopsToEtrs89 } from './systems.js';
import { msg, show, t } from './texts.js';
import { currentRow } from './transformation.js';

const files = { file: null, xhr: null, link: null, previewSequence: 0 };
const PREVIEW_MAX_MB = 5;

// The query's choices for a file: the order of a table's X and Y columns,
// and force=1 once the page's user has seen the refusal and still wants it.
function fileChoices() {
  const axes = $('file-axes').value;
  return { ne: axes === 'ne' ? 1 : '', en: axes === 'en' ? 1 : '', force: $('file-force').checked ? 1 : '' };
}

// The "convert anyway" box stands only beside the refusal it lifts, for the
// file and transformation refused.
function hideForce() {
  $('file-force-box').hidden = true;
  $('file-force').checked = false;
}

function chooseFile(file) {
  files.file = file || null;
  hideForce();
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
  const choices = fileChoices();
  xhr.open('POST', `/api/v1/convert?${query({ from: row.from, to: row.to, format, name: file.name, ...choices })}`);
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
      const body = failedBody(xhr.response ? await xhr.response.text() : '');
      show($('file-status'), null);
      if (body.code === 'source_mismatch') $('file-force-box').hidden = false;
      show($('file-error'), errorWording(xhr.status, body || xhr.statusText));
      return;
    }
    const blob = xhr.response;
    const name = contentDispositionName(xhr.getResponseHeader('Content-Disposition')) || downloadName(file.name, row.to, 'krestel');
    files.link = { url: URL.createObjectURL(blob), name, size: blob.size };
    renderFileLink();
    show($('file-status'), msg('fileDone', name, formatSize(blob.size)));
    previewFile(file, row, format, choices, blob, xhr.getResponseHeader('Content-Type') || '');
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

export function renderFileLink() {
  const link = files.link;
  $('file-done').hidden = !link;
  if (!link) return;
  const a = $('file-link');
  a.href = link.url;
  a.download = link.name;
  a.textContent = t('downloadFile', link.name);
}

export function downloadName(name, to, fallback) {
  const base = name || fallback;
  const dot = base.lastIndexOf('.');
  return dot > 0 ? `${base.slice(0, dot)}_${to}${base.slice(dot)}` : `${base}_${to}.txt`;
}

async function previewFile(file, row, format, choices, blob, type) {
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
      const response = await api(`/api/v1/convert?${query({ from: row.from, to: row.to, format: 'GeoJSON', name: file.name, ...choices })}`, {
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
    // GeoJSON holds one layer: GDAL refuses to write a second.
    const oneLayer = error.wording && /more than one layer/.test(error.wording.detail || '');
    setMapContent(null, oneLayer ? msg('previewOneLayer') : msg('previewFailed', error.message));
  }
}

export function setUpFilesForm() {
  $('files-form').addEventListener('submit', (e) => { e.preventDefault(); convertFile(); });
  $('file-input').addEventListener('change', () => chooseFile($('file-input').files[0]));
  $('file-cancel').addEventListener('click', () => { if (files.xhr) files.xhr.abort(); });
  dropTarget($('drop-zone'), chooseFile);
  const axes = remembered('fileAxes');
  if (axes === 'ne' || axes === 'en') $('file-axes').value = axes;
  $('file-axes').addEventListener('change', () => remember('fileAxes', $('file-axes').value));
  $('transformation').addEventListener('change', hideForce);
  document.querySelectorAll('input[name=zone]').forEach((r) => r.addEventListener('change', hideForce));
}
