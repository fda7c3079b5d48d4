// The help page: its Romanian or English text, the language shared with the
// main page's switch.
import { lang, setLanguage } from './texts.js';

function applyLanguage(value) {
  document.documentElement.lang = value;
  document.querySelectorAll('main [lang], .tagline [lang]').forEach((element) => { element.hidden = element.lang !== value; });
  document.getElementById('lang-ro').setAttribute('aria-pressed', String(value === 'ro'));
  document.getElementById('lang-en').setAttribute('aria-pressed', String(value === 'en'));
}

['ro', 'en'].forEach((value) => document.getElementById(`lang-${value}`).addEventListener('click', () => {
  setLanguage(value);
  applyLanguage(value);
}));
applyLanguage(lang);
document.body.dataset.ready = 'true';
