// The transformation chosen (and the Transverse Mercator zone), kept for the
// next visit, and the labels and note it gives the page.
import { $ } from './dom.js';
import { state } from './state.js';
import { axes, heightName, systemName } from './systems.js';
import { t } from './texts.js';

export function currentOption() {
  const value = Number($('transformation').value);
  return state.options.find((o) => o.option === value) || state.options[0];
}

export function currentZone() {
  const checked = document.querySelector('input[name=zone]:checked');
  return checked ? Number(checked.value) : 35;
}

export function currentRow() {
  const option = currentOption();
  if (!option) return null;
  if (option.rows.length > 1) return option.rows.find((r) => r.tm_zone === currentZone()) || option.rows[0];
  return option.rows[0];
}

export function fillTransformations(rows) {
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
    select.appendChild(option);
  });
  nameTransformations();
  const saved = localStorage.getItem('krestel.transformation');
  if (saved !== null && state.options.some((o) => String(o.option) === saved)) select.value = saved;
  const zone = localStorage.getItem('krestel.zone');
  if (zone === '34' || zone === '35') document.querySelector(`input[name=zone][value="${zone}"]`).checked = true;
  select.disabled = false;
  updateLabels();
}

// "Stereo 70 → ETRS89": an option's plain name in the page's language; the
// method window's own line ([E,N,(H)]_Stereo '70 --> ...) is its title.
function plainName(o) {
  const row = o.rows[0];
  const name = (code) => (code.startsWith('tmz') ? t('sysTmZones') : systemName(code));
  return `${name(row.from)} → ${name(row.to)}`;
}

export function nameTransformations() {
  [...$('transformation').options].forEach((option) => {
    const o = state.options.find((x) => String(x.option) === option.value);
    if (!o) return;
    option.textContent = plainName(o);
    option.title = o.text;
  });
}

export function updateLabels() {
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
  $('transformation-code').textContent = t('transformationCode', option.text);
  $('transformation').title = option.text;
}
