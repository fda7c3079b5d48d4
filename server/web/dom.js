// Helpers for the page's elements: one by its id, a new one with its text,
// copying to the clipboard and a place that takes a dropped file.
import { msg, show, shown } from './texts.js';

export const $ = (id) => document.getElementById(id);

export function cell(tag, text, className) {
  const element = document.createElement(tag);
  element.textContent = text;
  if (className) element.className = className;
  return element;
}

export async function copyText(text, statusElement) {
  let ok = false;
  try {
    if (navigator.clipboard && window.isSecureContext) {
      await navigator.clipboard.writeText(text);
      ok = true;
    }
  } catch (e) { ok = false; }
  if (!ok) {
    const area = document.createElement('textarea');
    area.value = text;
    area.setAttribute('readonly', '');
    area.style.position = 'fixed';
    area.style.left = '-9999px';
    document.body.appendChild(area);
    area.select();
    try { ok = document.execCommand('copy'); } catch (e) { ok = false; }
    area.remove();
  }
  show(statusElement, msg(ok ? 'copied' : 'copyFailed'));
  setTimeout(() => { if (shown.get(statusElement) && shown.get(statusElement).key === (ok ? 'copied' : 'copyFailed')) show(statusElement, null); }, 4000);
}

export function dropTarget(element, onFile) {
  element.addEventListener('dragover', (e) => { e.preventDefault(); element.classList.add('dragging'); });
  element.addEventListener('dragleave', () => element.classList.remove('dragging'));
  element.addEventListener('drop', (e) => {
    e.preventDefault();
    element.classList.remove('dragging');
    if (e.dataTransfer && e.dataTransfer.files.length) onFile(e.dataTransfer.files[0]);
  });
}
