// What the page knows of the server: its settings (/config.json) and its
// transformations.

export const state = {
  config: { token_required: false, max_upload_mb: 512, max_points: 2000000, tiles: '' },
  rows: [],          // the transformations of /api/v1/transformations
  options: [],       // {option, text, rows}, by window_option
};
