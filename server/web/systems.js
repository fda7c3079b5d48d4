// The six coordinate systems: their names, the labels of their axes and the
// way from each to ETRS89 longitude and latitude.
import { t } from './texts.js';

const SYSTEM_KEYS = { etrs89: 'sysEtrs89', st70: 'sysSt70', st30: 'sysSt30', tmz34: 'sysTmz34', tmz35: 'sysTmz35', laea: 'sysLaea' };
export const systemName = (code) => t(SYSTEM_KEYS[code] || code);
const isStereo = (code) => code === 'st70' || code === 'st30';

// Labels of X, Y and Z of system `code`, long (fields) and short (results).
export function axes(code, heightsCopied) {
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

export function heightName(code) {
  if (code === 'etrs89') return t('hEllipsoidal');
  return t(isStereo(code) ? 'hBlackSea' : 'hEvrf');
}

// The pairs that lead to ETRS89 longitude and latitude for the map.
export function hopsToEtrs89(code) {
  if (code === 'etrs89') return [];
  if (isStereo(code)) return ['etrs89'];
  return ['st70', 'etrs89'];
}
