// Form feedback at the field and the in-page dialog that replaces confirm() and prompt().
import { getMaxFloatModalZ } from './helpers.js';

export function showFieldError(field, text) {
  if (!field) return;
  field.classList.remove('field-success');
  field.classList.add('field-error');
  const parent = field.parentElement;
  const hint = parent && parent.querySelector('.input-hint');
  if (hint) {
    if (hint.dataset.default === undefined) hint.dataset.default = hint.textContent;
    hint.textContent = text;
    hint.classList.remove('is-success', 'is-checking');
    hint.classList.add('is-error');
  } else if (parent) {
    let msg = parent.querySelector('.field-error-msg');
    if (!msg) {
      msg = document.createElement('div');
      msg.className = 'field-error-msg';
      parent.appendChild(msg);
    }
    msg.textContent = text;
    void msg.offsetWidth; // reflow first so that the reveal transition runs
    msg.classList.add('visible');
  }
  if (typeof field.focus === 'function') field.focus();
}

export function clearFieldErrors(form) {
  if (!form) return;
  for (const hint of form.querySelectorAll('.input-hint.is-error, .input-hint.is-success, .input-hint.is-checking')) {
    if (hint.dataset.default !== undefined) hint.textContent = hint.dataset.default;
    hint.classList.remove('is-error', 'is-success', 'is-checking');
  }
  for (const f of form.querySelectorAll('.field-error, .field-success')) f.classList.remove('field-error', 'field-success');
  for (const m of form.querySelectorAll('.field-error-msg.visible')) m.classList.remove('visible');
}

export function setButtonBusy(button, busy, label) {
  if (!button) return;
  button.disabled = !!busy;
  const textEl = button.querySelector('span') || button;
  if (busy) {
    if (button.dataset.idleText === undefined) button.dataset.idleText = textEl.textContent;
    if (label) textEl.textContent = label;
    button.classList.add('btn-loading');
  } else {
    if (button.dataset.idleText !== undefined) {
      textEl.textContent = button.dataset.idleText;
      delete button.dataset.idleText;
    }
    button.classList.remove('btn-loading');
  }
}

function topOverlayZ() {
  let max = getMaxFloatModalZ();
  for (const el of document.querySelectorAll('.modal-overlay')) {
    if (el.id === 'native-dialog' || getComputedStyle(el).display === 'none') continue;
    const z = parseInt(getComputedStyle(el).zIndex, 10);
    if (Number.isFinite(z) && z > max) max = z;
  }
  return max;
}

let closeOpenDialog = null;

export function showDialog(options = {}) {
  const root = document.getElementById('native-dialog');
  if (!root) return Promise.resolve(null);
  // Opening a dialog while one is open answers the first one as cancelled.
  if (closeOpenDialog) closeOpenDialog(null);
  const $ = (id) => document.getElementById(id);
  const title = $('native-dialog-title');
  const text = $('native-dialog-text');
  const input = $('native-dialog-input');
  const ok = $('native-dialog-ok');
  const cancel = $('native-dialog-cancel');
  const isInput = Object.prototype.hasOwnProperty.call(options, 'value');

  title.textContent = options.title || '';
  text.textContent = options.text || '';
  text.style.display = options.text ? '' : 'none';
  input.style.display = isInput ? '' : 'none';
  input.type = options.inputType || 'text';
  const max = Number.isInteger(options.maxLength) && options.maxLength > 0 ? options.maxLength : 60;
  input.maxLength = max;
  input.placeholder = options.placeholder || '';
  input.value = isInput && options.value !== null && options.value !== undefined ? String(options.value).slice(0, max) : '';
  ok.textContent = options.okLabel || 'OK';
  ok.classList.toggle('danger', !!options.danger);
  cancel.textContent = 'Cancel';
  // A notice has only its OK button.
  cancel.style.display = options.notice ? 'none' : '';
  root.style.zIndex = String(1000 + topOverlayZ());
  root.style.display = 'flex';

  return new Promise((resolve) => {
    const finish = (answer) => {
      root.style.display = 'none';
      ok.removeEventListener('click', onOk);
      cancel.removeEventListener('click', onCancel);
      root.removeEventListener('mousedown', onBackdrop);
      document.removeEventListener('keydown', onKey, true);
      closeOpenDialog = null;
      resolve(answer);
    };
    const onOk = () => finish(isInput ? input.value.trim() : true);
    const onCancel = () => finish(null);
    const onBackdrop = (e) => {
      if (e.target === root) finish(null);
    };
    const onKey = (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        onOk();
      } else if (e.key === 'Escape') {
        e.preventDefault();
        finish(null);
      }
    };
    ok.addEventListener('click', onOk);
    cancel.addEventListener('click', onCancel);
    root.addEventListener('mousedown', onBackdrop);
    document.addEventListener('keydown', onKey, true);
    closeOpenDialog = finish;
    if (isInput) {
      input.focus();
      input.select();
    } else {
      ok.focus();
    }
  });
}
