// The appearance preference: the form background colour and square
// "classic" message corners, per user and device, kept in local storage
// under a key the application module chooses.
import {confirmDiscard, openDialog} from './dialogs.mjs';
import {button, el} from './dom.mjs';

/** @typedef {{color: string, classic: boolean}} Appearance */

/** @type {Readonly<Appearance>} */
const DEFAULT = Object.freeze({color: '#fdfefb', classic: true});
const COLOR = /^#[0-9a-f]{6}$/i;
const REFUSED = 'Allow browser storage to save these settings.';

/**
 * The stored appearance when it is well formed, else the default.
 * @param {string} key
 * @returns {Appearance}
 */
function storedAppearance(key) {
  try {
    const kept = JSON.parse(window.localStorage.getItem(key) ?? 'null');
    if (kept && typeof kept.classic === 'boolean' && typeof kept.color === 'string' &&
        COLOR.test(kept.color)) {
      return {color: kept.color, classic: kept.classic};
    }
  } catch {
    // refused or unreadable storage: the default
  }
  return {...DEFAULT};
}

/** @param {Appearance} appearance */
function applyAppearance(appearance) {
  const root = document.documentElement;
  root.style.setProperty('--form-background', appearance.color);
  root.classList.toggle('classic-messages', appearance.classic);
}

/**
 * The "Appearance" dialog.
 * @param {string} key
 */
function editAppearance(key) {
  const kept = storedAppearance(key);
  const color = /** @type {HTMLInputElement} */ (el('input', {type: 'color', value: kept.color}));
  const classic =
      /** @type {HTMLInputElement} */ (el('input', {type: 'checkbox', checked: kept.classic}));
  const error = el('p', {class: 'appearance-error', role: 'alert'});
  const chosen = () => ({color: color.value.toLowerCase(), classic: classic.checked});
  const changed = () =>
      chosen().color !== kept.color.toLowerCase() || chosen().classic !== kept.classic;
  let asking = false;
  const leave = async () => {
    if (asking) return;
    if (changed()) {
      asking = true;
      const discard = await confirmDiscard();
      asking = false;
      if (!discard) return;
    }
    dialog.close();
  };
  const save = () => {
    if (changed()) {
      const next = chosen();
      try {
        window.localStorage.setItem(key, JSON.stringify(next));
      } catch {
        error.textContent = REFUSED;
        return;
      }
      applyAppearance(next);
    }
    dialog.close();
  };
  const dialog = openDialog(
      'Appearance',
      [
        el('p', {text: 'Form background color and message corners for this user on this device.'}),
        el('label', {class: 'appearance-row'}, 'Form background color ', color),
        el('label', {class: 'appearance-row'}, classic, ' Classic Messages'),
        error,
      ],
      [button('Save', save, {class: 'primary'}), button('Cancel', leave)],
      {className: 'frame-dialog appearance-dialog'});
  dialog.addEventListener('cancel', (e) => {
    e.preventDefault();
    leave();
  });
  color.focus();
  return dialog;
}

/**
 * The preference item of the appearance; applies the stored appearance at
 * once.
 * @param {string} key the local-storage key
 */
export function appearancePreference(key) {
  applyAppearance(storedAppearance(key));
  return {label: 'Appearance', run: () => void editAppearance(key)};
}
