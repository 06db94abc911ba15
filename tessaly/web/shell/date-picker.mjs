// The calendar of date GETs. A picked date only changes the GET's buffer:
// a native date input takes it as typed input, a PICTURE input through its
// reader, and the READ step that follows assigns it. Also the date input
// of a dialog, with its calendar.
import {openDialog} from './dialogs.mjs';
import {button, el} from './dom.mjs';
import {bindFieldReader, fieldPicture} from './picture.mjs';

const MONTHS = Object.freeze([
  'January',
  'February',
  'March',
  'April',
  'May',
  'June',
  'July',
  'August',
  'September',
  'October',
  'November',
  'December',
]);
const WEEKDAYS = Object.freeze(['Su', 'Mo', 'Tu', 'We', 'Th', 'Fr', 'Sa']);
const FIRST_YEAR = 1;
const LAST_YEAR = 9999;
const SVG = 'http://www.w3.org/2000/svg';

/** @typedef {{year: number, month: number, day: number}} Day month from 0 */
/** @typedef {import('./picture.mjs').BoundInput} DateInput */

/**
 * @typedef {object} DateOptions
 * @property {() => (DateInput|null|undefined|Promise<DateInput|null|undefined>)} [activate]
 *     moves the READ to this GET first; answers the input that takes the date
 * @property {boolean} [canvas] the input is placed on a layout canvas
 */

/** @param {number} year */
const leap = (year) => year % 4 === 0 && (year % 100 !== 0 || year % 400 === 0);

/** @param {number} year @param {number} month */
export function monthLength(year, month) {
  return month === 1 ? (leap(year) ? 29 : 28) :
                       [31, 0, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31][month];
}

/** @param {Day} d */
export function isoDay({year, month, day}) {
  return `${String(year).padStart(4, '0')}-${String(month + 1).padStart(2, '0')}-${
      String(day).padStart(2, '0')}`;
}

/**
 * The day of an ISO date text, or null when it is no real date (year 0000
 * included).
 * @param {string} text
 * @returns {Day|null}
 */
export function parseIsoDay(text) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (!m) return null;
  const [year, month, day] = [Number(m[1]), Number(m[2]) - 1, Number(m[3])];
  if (year < FIRST_YEAR || month > 11 || month < 0 || day < 1 || day > monthLength(year, month))
    return null;
  return {year, month, day};
}

/** @param {Day} d @param {number} days a day offset */
function utc({year, month, day}, days = 0) {
  const date = new Date(0);
  date.setUTCFullYear(year, month, day + days);
  return date;
}

/** @param {Date} date */
const today = (date = new Date()) =>
    ({year: date.getFullYear(), month: date.getMonth(), day: date.getDate()});

/** @param {Element} input */
function inputLabel(input) {
  const named = input.getAttribute('aria-label');
  if (named) return named;
  return /** @type {HTMLInputElement} */ (input).labels?.[0]?.textContent?.trim() || 'Date';
}

/**
 * True when the input can take a picked date now.
 * @param {DateInput|null|undefined} input
 */
function canTakeDate(input) {
  if (!input || !input.isConnected || input.disabled || input.readOnly) return false;
  if (input instanceof HTMLInputElement && input.type === 'date') return true;
  return Boolean(input.framePicture?.pickDate && input.framePicture.canEdit);
}

/** @param {DateInput} input */
function takesDates(input) {
  return (input instanceof HTMLInputElement && input.type === 'date') ||
      Boolean(input.framePicture?.pickDate);
}

function calendarIcon() {
  const svg = document.createElementNS(SVG, 'svg');
  svg.setAttribute('viewBox', '0 0 16 16');
  svg.setAttribute('aria-hidden', 'true');
  svg.setAttribute('class', 'date-icon');
  for (const [tag, attrs] of /** @type {[string, Record<string, string>][]} */ ([
         ['rect', {x: '1.5', y: '3', width: '13', height: '11.5', rx: '1.5'}],
         ['path', {d: 'M1.5 6.5h13M5 1.5v3M11 1.5v3'}],
       ])) {
    const part = document.createElementNS(SVG, tag);
    for (const [name, value] of Object.entries(attrs)) part.setAttribute(name, value);
    svg.append(part);
  }
  return svg;
}

/**
 * Adds the calendar to a date input: a native date input or a text input
 * bound to a date PICTURE reader; other inputs come back unchanged. On a
 * layout canvas the input and its button come back apart, so that the
 * layout measures the input itself.
 * @param {DateInput} input
 * @param {DateOptions} [options]
 * @returns {import('./dom.mjs').Child}
 */
export function dateControl(input, options = {}) {
  if (!takesDates(input)) return input;
  const label = `Calendar for ${inputLabel(input)}`;
  const open = async () => {
    if (input.dataset.pickingDate === 'true') return;
    const target = options.activate ? await options.activate() : input;
    if (target && canTakeDate(target) && target.dataset.pickingDate !== 'true')
      openCalendar(target, label);
  };
  input.setAttribute('aria-keyshortcuts', 'Alt+ArrowDown');
  /** @type {HTMLElement} */ (input).addEventListener('keydown', (e) => {
    if (e.key !== 'ArrowDown' || !e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
    e.preventDefault();
    if (!e.repeat) void open();
  });
  const trigger = button('', () => void open(), {
    class: 'date-trigger',
    tabindex: -1,
    'aria-label': label,
    title: `${label} (Alt+Down)`,
  });
  trigger.append(calendarIcon());
  trigger.addEventListener('pointerdown', (e) => e.preventDefault());
  trigger.addEventListener('mousedown', (e) => e.preventDefault());
  return options.canvas ? [input, trigger] : el('span', {class: 'date-entry'}, input, trigger);
}

/**
 * The date a GET holds, when it is a real one.
 * @param {DateInput} input
 */
function heldDay(input) {
  return parseIsoDay(input.framePicture ? input.framePicture.value() : input.value);
}

/**
 * Shows the calendar for an input that can take a date.
 * @param {DateInput} input
 * @param {string} title
 */
function openCalendar(input, title) {
  const selected = heldDay(input);
  const now = today();
  /** @type {Day} */
  let shown = {...(selected ?? now)};

  const monthList = /** @type {HTMLSelectElement} */ (
      el('select', {class: 'date-month', 'aria-label': 'Month'},
         MONTHS.map((name, i) => el('option', {value: i}, name))));
  const yearBox = /** @type {HTMLInputElement} */ (el('input', {
    type: 'number',
    class: 'date-year',
    min: FIRST_YEAR,
    max: LAST_YEAR,
    step: 1,
    'aria-label': 'Year',
  }));
  const previous = button('‹', () => moveMonths(-1), {'aria-label': 'Previous month'});
  const next = button('›', () => moveMonths(1), {'aria-label': 'Next month'});
  const grid = el('div', {class: 'date-grid', role: 'group', 'aria-label': 'Days'});

  /** @param {boolean} [focusDay] */
  const paint = (focusDay = false) => {
    monthList.value = String(shown.month);
    yearBox.value = String(shown.year);
    previous.disabled = shown.year === FIRST_YEAR && shown.month === 0;
    next.disabled = shown.year === LAST_YEAR && shown.month === 11;
    const lead = utc({...shown, day: 1}).getUTCDay();
    const days = [];
    for (let day = 1; day <= monthLength(shown.year, shown.month); day++) {
      const d = {...shown, day};
      const iso = isoDay(d);
      days.push(button(String(day), () => choose(iso), {
        class: 'date-day',
        'data-date': iso,
        'aria-label': `${MONTHS[shown.month]} ${day}, ${shown.year}`,
        'aria-pressed': selected && isoDay(selected) === iso ? 'true' : 'false',
        'aria-current': isoDay(now) === iso ? 'date' : null,
        tabindex: day === shown.day ? 0 : -1,
      }));
    }
    grid.replaceChildren(
        ...WEEKDAYS.map((w) => el('span', {class: 'date-weekday', 'aria-hidden': 'true'}, w)),
        ...Array.from({length: lead}, () => el('span', {class: 'date-blank'})), ...days);
    if (focusDay) /** @type {HTMLElement} */
      (days[shown.day - 1]).focus();
  };

  /** @param {number} year @param {number} month @param {boolean} [focusDay] */
  const showMonth = (year, month, focusDay = false) => {
    if (year < FIRST_YEAR || year > LAST_YEAR) return;
    shown = {year, month, day: Math.min(shown.day, monthLength(year, month))};
    paint(focusDay);
  };
  /** @param {number} months @param {boolean} [focusDay] */
  const moveMonths = (months, focusDay = false) => {
    const at = shown.year * 12 + shown.month + months;
    showMonth(Math.floor(at / 12), at % 12, focusDay);
  };
  /** @param {number} days */
  const moveDays = (days) => {
    const date = utc(shown, days);
    const year = date.getUTCFullYear();
    if (year < FIRST_YEAR || year > LAST_YEAR) return;
    shown = {year, month: date.getUTCMonth(), day: date.getUTCDate()};
    paint(true);
  };
  const applyYear = () => {
    const year = yearBox.value === '' ? NaN : Number(yearBox.value);
    if (Number.isInteger(year) && year >= FIRST_YEAR && year <= LAST_YEAR)
      showMonth(year, shown.month);
    else
      yearBox.value = String(shown.year);
  };
  monthList.addEventListener('change', () => showMonth(shown.year, Number(monthList.value)));
  yearBox.addEventListener('change', applyYear);

  /** @param {string} iso */
  const choose = (iso) => {
    dialog.close();
    // After the presenter has given focus and selection back to the input.
    requestAnimationFrame(() => {
      if (!canTakeDate(input)) return;
      input.focus({preventScroll: true});
      if (input.framePicture?.pickDate) {
        input.framePicture.pickDate(iso);
      } else {
        input.value = iso;
        input.dispatchEvent(new Event('input', {bubbles: true}));
        input.dispatchEvent(new Event('change', {bubbles: true}));
      }
    });
  };

  const dialog = openDialog(
      title,
      el('div', {class: 'date-picker-body'},
         el('div', {class: 'date-heading'}, previous, monthList, yearBox, next), grid),
      [
        button('Today', () => choose(isoDay(today())), {class: 'secondary'}),
        button('Cancel', () => dialog.close(), {class: 'secondary'}),
      ],
      {className: 'frame-dialog date-picker', opener: input});
  input.dataset.pickingDate = 'true';
  dialog.addEventListener('close', () => delete input.dataset.pickingDate, {once: true});
  dialog.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' || e.ctrlKey || e.altKey || e.metaKey) return;
    const inGrid = grid.contains(/** @type {Node} */ (e.target));
    const arrows = {ArrowLeft: -1, ArrowRight: 1, ArrowUp: -7, ArrowDown: 7};
    if (e.key === 'PageUp' || e.key === 'PageDown') {
      moveMonths((e.key === 'PageUp' ? -1 : 1) * (e.shiftKey ? 12 : 1), inGrid);
    } else if (e.key === 'Enter' && e.target === yearBox) {
      applyYear();
    } else if (inGrid && !e.shiftKey && e.key in arrows) {
      moveDays(arrows[/** @type {keyof typeof arrows} */ (e.key)]);
    } else {
      return;
    }
    e.preventDefault();
    e.stopPropagation();
  });
  paint(true);
}

/**
 * A date input read through the tab's date PICTURE, else a native date
 * input, with its calendar.
 * @param {string} label
 */
export function dateInput(label) {
  const picture = fieldPicture({type: 'date'});
  const input = /** @type {HTMLInputElement} */ (
      el('input', {type: picture ? 'text' : 'date', 'aria-label': label}));
  const release = picture ? bindFieldReader(input, {type: 'date'}) : null;
  return {input, release, control: dateControl(input)};
}
