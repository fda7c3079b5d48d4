// The Leaflet map (the global `L` of /leaflet/leaflet.js): one layer of what
// was converted at a time, and a note below it.
import { drawArea } from './area.js';
import { $, cell } from './dom.js';
import { addGraticule } from './graticule.js';
import { state } from './state.js';
import { axes, systemName } from './systems.js';
import { t, wordingText } from './texts.js';

export const mapState = { map: null, layer: null, note: null, basemapNote: null, areaGrids: [], redrawGraticule: null };

export function popupContent(title, systems) {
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

export function setMapNote(wording) {
  mapState.note = wording;
  updateMapNotes();
}

export function updateMapNotes() {
  const parts = [];
  if (mapState.basemapNote) parts.push(t(mapState.basemapNote));
  if (mapState.areaGrids.length) parts.push(t('areaNote', mapState.areaGrids.join(', ')));
  if (mapState.note) parts.push(wordingText(mapState.note));
  $('map-note').textContent = parts.join(' ');
}

export function setMapContent(layer, note, options = {}) {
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

export function initMap() {
  if (typeof L === 'undefined') {
    $('map-note').textContent = t('noLeaflet');
    return;
  }
  const map = L.map('map', { preferCanvas: false, keyboard: true }).setView([45.9, 24.9], 6);
  mapState.map = map;
  if (state.config.tiles) {
    L.tileLayer(state.config.tiles, { maxZoom: 19, attribution: state.config.tiles_attribution || '' }).addTo(map);
  } else {
    mapState.basemapNote = 'noBasemap';
  }
  mapState.redrawGraticule = addGraticule(map);
  L.control.scale({ metric: true, imperial: false }).addTo(map);
  // The layout may change the map's size after it is made (fonts, narrow screens, tabs).
  if (window.ResizeObserver) new ResizeObserver(() => map.invalidateSize()).observe($('map'));
  updateMapNotes();
}

// The method's area for the transformation `row`, named in the note.
export function showArea(row) {
  if (!mapState.map) return;
  mapState.areaGrids = drawArea(mapState.map, row);
  updateMapNotes();
}
