// The About box.
import {openDialog} from './dialogs.mjs';
import {button, el} from './dom.mjs';

/** @type {Readonly<Record<string, string>>} */
const DRIVERS = Object.freeze({
  zarerid: 'Zarerid (DBFCDX)',
  sqlite: 'SQLite',
  postgres: 'PostgreSQL',
  ads: 'Advantage Database Server',
});

/**
 * @typedef {object} About
 * @property {boolean} [custom] the application shows its own About
 * @property {string} [name]
 * @property {string} [version]
 * @property {string} [driver] the storage driver's id
 */

/**
 * Shows the About box of the schema's `about`. An application with its own
 * About answers through its callback instead, which the command layer runs.
 * @param {{title?: string, about?: About}} schema
 */
export function showAbout(schema) {
  const about = schema.about ?? {};
  if (about.custom) return null;
  const name = about.name || schema.title || '';
  const driver = about.driver ? DRIVERS[about.driver] ?? about.driver : '';
  /** @type {HTMLDialogElement} */
  let dialog;
  const close = button('Close', () => dialog.close(), {class: 'primary'});
  dialog = openDialog(
      `About ${name}`,
      el('div', {class: 'about-text'}, el('p', {class: 'about-name', text: name}),
         about.version ? el('p', {text: `Version ${about.version}`}) : null,
         driver ? el('p', {text: `Tessaly Data Driver: ${driver}`}) : null),
      [close]);
  close.focus();
  return dialog;
}
