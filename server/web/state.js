// What the page knows of the server: its settings (/config.json) and its
// transformations.

export const state = {
  config: { token_required: false, max_upload_mb: 512, max_points: 2000000, tiles: '' },
  rows: [],          // the transformations of /api/v1/transformations
  options: [],       // {option, text, rows}, by window_option
};

// The page's choices kept for the next visit, as the transformation and the
// language are: `krestel.NAME` in localStorage.
export const remembered = (name) => localStorage.getItem(`krestel.${name}`);
export const remember = (name, value) => localStorage.setItem(`krestel.${name}`, String(value));
