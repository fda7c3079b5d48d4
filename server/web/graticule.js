// Lines of longitude and latitude over the map's view, at a step that
// leaves a few in sight, each with its degrees written at the view's edge:
// a point's place can be read without a background map.
import { t } from './texts.js';

const STEPS = [10, 5, 2, 1, 0.5, 0.2, 0.1, 0.05, 0.02, 0.01, 0.005, 0.002, 0.001, 0.0005, 0.0002, 0.0001];

const decimalsOf = (step) => Math.max(0, -Math.floor(Math.log10(step) + 1e-9));

// "24° E", "44.5° N", "0.25° V": degrees with as many decimals as the step.
function graticuleLabel(value, step, [positive, negative]) {
  const text = Math.abs(value).toFixed(decimalsOf(step));
  return `${text}° ${value < 0 && Number(text) !== 0 ? negative : positive}`;
}

// A label in the map's frame (not a layer: it stays at the view's edge),
// at `left`, `top` pixels.
function label(box, text, className, left, top) {
  const element = L.DomUtil.create('span', `graticule-label ${className}`, box);
  element.textContent = text;
  element.style.left = `${left}px`;
  element.style.top = `${top}px`;
}

function draw(map, lines, box) {
  lines.clearLayers();
  box.textContent = '';
  const view = map.getBounds();
  const size = map.getSize();
  const span = Math.min(view.getEast() - view.getWest(), view.getNorth() - view.getSouth());
  const step = STEPS.find((s) => span / s >= 2) || STEPS[STEPS.length - 1];
  const paths = [];
  for (let k = Math.ceil(view.getWest() / step); k * step <= view.getEast(); ++k) {
    const lon = k * step;
    paths.push([[view.getSouth(), lon], [view.getNorth(), lon]]);
    const x = map.latLngToContainerPoint([view.getSouth(), lon]).x;
    label(box, graticuleLabel(lon, step, [t('east'), t('west')]), 'meridian', x + 2, size.y - 34);
  }
  for (let k = Math.ceil(view.getSouth() / step); k * step <= view.getNorth(); ++k) {
    const lat = k * step;
    paths.push([[lat, view.getWest()], [lat, view.getEast()]]);
    const y = map.latLngToContainerPoint([lat, view.getWest()]).y;
    label(box, graticuleLabel(lat, step, [t('north'), t('south')]), 'parallel', 2, y - 16);
  }
  lines.addLayer(L.polyline(paths, { color: '#9aa7b4', weight: 1, dashArray: '4 4', interactive: false }));
}

// Draws the lines on `map` and again after each move, zoom and change of language.
export function addGraticule(map) {
  const lines = L.layerGroup().addTo(map);
  const box = L.DomUtil.create('div', 'graticule-labels', map.getContainer());
  const redraw = () => draw(map, lines, box);
  map.on('moveend resize', redraw);
  redraw();
  return redraw;
}
