// The map preview of a converted file: its GeoJSON layers, each in its
// colour, a popup per feature.
import { cell } from './dom.js';
import { popupContent, setMapContent } from './map.js';
import { fixed, formatNumber } from './numbers.js';
import { msg } from './texts.js';
import { unzip } from './zip.js';

// GeoJSON layers of the converted file ([{name, collection}]) from an answer.
export async function geojsonLayers(blob, type, name) {
  const head = new Uint8Array(await blob.slice(0, 4).arrayBuffer());
  if (head[0] === 0x50 && head[1] === 0x4b) {
    const entries = await unzip(await blob.arrayBuffer());
    return entries.filter((e) => e.bytes && /\.(geo)?json$/i.test(e.name))
      .map((e) => ({ name: e.name.replace(/\.(geo)?json$/i, ''), collection: JSON.parse(new TextDecoder().decode(e.bytes)) }));
  }
  return [{ name: name.replace(/\.(geo)?json$/i, ''), collection: JSON.parse(await blob.text()) }];
}

const PALETTE = ['#1b5e9e', '#c05a00', '#2e7d32', '#7b1fa2', '#00838f', '#ad1457'];

function featuresOf(collection) {
  if (!collection) return [];
  if (collection.type === 'FeatureCollection') return collection.features || [];
  if (collection.type === 'Feature') return [collection];
  return [{ type: 'Feature', properties: {}, geometry: collection }];
}

export function drawFileLayers(layers, row, fileName) {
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
