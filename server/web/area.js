// The method's area on the map: the outline of the cells of each grid the
// server has (/api/v1/area) in which the chosen transformation converts.
import { api } from './api.js';

const area = { collection: null, layer: null };

// Asks the server once; false when it cannot say (no token yet, say).
export async function loadArea() {
  try {
    area.collection = await (await api('/api/v1/area')).json();
    return true;
  } catch (error) {
    return false;
  }
}

// The outlines of the plane grids `row` reads, under everything else; the
// names of the grids drawn.
export function drawArea(map, row) {
  if (area.layer) map.removeLayer(area.layer);
  area.layer = null;
  if (!area.collection || !row) return [];
  const grids = row.plane_grids || [];
  const features = area.collection.features.filter((f) => grids.includes(f.properties.grid));
  if (!features.length) return [];
  area.layer = L.geoJSON({ type: 'FeatureCollection', features }, {
    interactive: false,
    style: () => ({ className: 'method-area', color: '#6a4c93', weight: 2, fillColor: '#6a4c93', fillOpacity: 0.05 }),
  }).addTo(map);
  area.layer.bringToBack();
  return features.map((f) => f.properties.grid);
}
