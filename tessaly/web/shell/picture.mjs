// PICTURE readers: pure models of a GET's buffer under its PICTURE mask,
// and their binding to a native input. A reader keeps typing within the
// mask and reports the buffer; the server assigns the value. Importing this
// module touches neither window nor document (only binding does), so the
// models run under node as well as in the page.

/**
 * @typedef {object} CharacterSpec
 * @property {string} picture the PICTURE as written
 * @property {boolean} functionOnly a function part and no mask
 * @property {string[]} template the mask, one entry per character
 * @property {number[]} slots editable template positions, in order
 * @property {boolean} upper every typed character is upper-cased
 * @property {boolean} clear the first character typed at the first position clears the buffer
 * @property {boolean} remove literals are display only
 * @property {number} visibleWidth visible width in characters, 0 when absent
 * @property {boolean} [logical] a logical reader's template
 * @property {boolean} [date] a date reader's template
 * @property {boolean} [dayFirst] a date shown day first
 */

/**
 * @typedef {object} NumericSpec
 * @property {string} picture
 * @property {boolean} functionOnly
 * @property {string[]} displayTemplate the mask as written (E exchanges "." and ",")
 * @property {string[]} template the editing template: every digit position a 9
 * @property {number[]} slots digit positions
 * @property {number[]} whole digit positions before the decimal point
 * @property {number[]} fraction digit positions after it
 * @property {number} decimal index of the decimal point, -1 when none
 * @property {number} scale number of fraction digits
 * @property {boolean} upper
 * @property {boolean} clear
 * @property {boolean} remove
 * @property {boolean} zeroBlank
 * @property {boolean} left
 * @property {boolean} exchange
 * @property {string} group
 * @property {string} point
 * @property {boolean} credit
 * @property {boolean} debit
 * @property {string} paren "(", ")" or empty
 * @property {number} visibleWidth
 * @property {boolean} numeric
 */

/**
 * @typedef {{accepted: true, start: number, end: number} | {accepted: false, reason?: string}}
 * EditResult
 */

const MAX_TEMPLATE = 65535;
const EDITABLE = new Set(['!', 'A', 'N', 'X', 'L', 'Y', '9', '#']);
const LOGICAL_EDITABLE = new Set(['L', 'Y', '#']);

const EXCEEDS = 'The pasted value exceeds this field’s PICTURE.';
const NOT_ALLOWED = 'That character is not allowed at this PICTURE position.';
const FULL = 'This field holds no more characters.';
const SELECT_WHOLE = 'Select the whole imported value to replace it.';

// Characters whose full upper-case mapping is several characters but whose
// simple mapping is one (the Greek letters with a subscript iota).
const SIMPLE_UPPER = new Map([
  [0x1fb3, 0x1fbc],
  [0x1fc3, 0x1fcc],
  [0x1ff3, 0x1ffc],
]);
for (const base of [0x1f80, 0x1f90, 0x1fa0]) {
  for (let i = 0; i < 8; i++) SIMPLE_UPPER.set(base + i, base + 8 + i);
}

/** @param {string} ch one character */
function upperChar(ch) {
  const simple = SIMPLE_UPPER.get(/** @type {number} */ (ch.codePointAt(0)));
  if (simple !== undefined) return String.fromCodePoint(simple);
  const up = ch.toUpperCase();
  return [...up].length === 1 ? up : ch;
}

/**
 * Upper-cases each character by its one-to-one mapping, leaving a character
 * without one unchanged, so that the text keeps its length.
 * @param {string} text
 */
export function pictureUpper(text) {
  return Array.from(String(text ?? ''), upperChar).join('');
}

/** @param {unknown} value */
function text(value) {
  return value === null || value === undefined ? '' : String(value);
}

/**
 * Splits a PICTURE into its upper-cased function letters and its mask.
 * @param {string} picture
 */
function splitPicture(picture) {
  if (!picture.startsWith('@')) return {functions: '', mask: picture, hasFunctions: false};
  const space = picture.indexOf(' ');
  if (space < 0) return {functions: picture.slice(1).toUpperCase(), mask: '', hasFunctions: true};
  return {
    functions: picture.slice(1, space).toUpperCase(),
    mask: picture.slice(space + 1),
    hasFunctions: true,
  };
}

/** @param {unknown} n */
function validWidth(n) {
  return Number.isInteger(n) && /** @type {number} */ (n) >= 1 &&
      /** @type {number} */ (n) <= MAX_TEMPLATE;
}

/**
 * Reads the widths of the S functions; the first is the visible width.
 * @param {string} functions
 * @param {string} message thrown for a width out of range
 */
function viewport(functions, message) {
  let visible = 0;
  for (const m of functions.matchAll(/S(\d+)/g)) {
    const n = Number(m[1]);
    if (!validWidth(n)) throw new Error(message);
    if (!visible) visible = n;
  }
  return visible;
}

/** @param {string} mask */
function templateOf(mask) {
  return Array.from(mask, (ch) => ('alnxy'.includes(ch) ? ch.toUpperCase() : ch));
}

/**
 * @param {string[]} template
 * @param {Set<string>} editable
 */
function slotsOf(template, editable) {
  const slots = [];
  for (let i = 0; i < template.length; i++)
    if (editable.has(template[i])) slots.push(i);
  return slots;
}

/**
 * @param {string|null|undefined} picture
 * @param {number} [width]
 * @returns {CharacterSpec|null}
 */
export function compileCharacterPicture(picture, width) {
  const source = text(picture);
  let {functions, mask, hasFunctions} = splitPicture(source);
  if (!mask && (functions === '9' || functions === 'K9')) {
    if (!validWidth(width)) throw new Error('@9 requires a character width');
    mask = '9'.repeat(/** @type {number} */ (width));
    functions = functions.slice(0, -1);
  }
  if (!/^(?:[!KR]|S\d+)*$/.test(functions))
    throw new Error('Unsupported character PICTURE function');
  const visibleWidth = viewport(functions, 'Unsupported PICTURE viewport');
  if (!mask) {
    if (!validWidth(width)) return null;
    mask = 'X'.repeat(/** @type {number} */ (width));
  }
  const template = templateOf(mask);
  if (template.length > MAX_TEMPLATE) throw new Error('PICTURE is too long');
  const slots = slotsOf(template, EDITABLE);
  if (!slots.length) throw new Error('PICTURE has no editable positions');
  return {
    picture: source,
    functionOnly: hasFunctions && !splitPicture(source).mask,
    template,
    slots,
    upper: functions.includes('!'),
    clear: functions.includes('K'),
    remove: functions.includes('R'),
    visibleWidth,
  };
}

/**
 * Whether a position of the template takes a character.
 * @param {string} position
 * @param {string} ch
 * @param {boolean} [logical]
 */
function accepts(position, ch, logical) {
  switch (position) {
    case '9':
      return /^[0-9]$/.test(ch);
    case 'A':
      return /^\p{L}$/u.test(ch);
    case 'N':
      return /^[\p{L}\p{Nd}]$/u.test(ch);
    case '#':
      return logical ? /^[YNTF]$/i.test(ch) : /^[0-9 .+-]$/.test(ch);
    case 'L':
      return /^[YNTF]$/i.test(ch);
    case 'Y':
      return /^[YN]$/i.test(ch);
    case 'X':
    case '!':
      return ch.length > 0 && !/^[\r\n\t\0]$/.test(ch);
    default:
      return false;
  }
}

/**
 * The editing model shared by every reader: a buffer of one character per
 * template position, caret movement over the slots, insertion and deletion
 * within groups of slots, the pending clear, and undo and redo.
 * @template {CharacterSpec|NumericSpec} S
 */
class Reader {
  /**
   * @param {S} spec
   * @param {unknown} value
   */
  constructor(spec, value) {
    /** @type {S} */
    this.spec = spec;
    /** @type {string} */
    this.original = text(value);
    /** @type {string[]|null} */
    this.buffer = null;
    this.clear = false;
    this.dirty = false;
    this.insert = false;
    /** @type {object[]} */
    this.undoStack = [];
    /** @type {object[]} */
    this.redoStack = [];
    this.slotSet = new Set(spec.slots);
  }

  /** @returns {string[]} */
  emptyBuffer() {
    return this.spec.template.map((ch, i) => (this.slotSet.has(i) ? ' ' : ch));
  }

  display() {
    return this.buffer ? this.buffer.join('') : this.original;
  }

  /** Length of the display in positions. */
  length() {
    return this.buffer ? this.buffer.length : [...this.original].length;
  }

  first() {
    return this.spec.slots[0];
  }

  /** @param {number} pos */
  next(pos) {
    for (const slot of this.spec.slots)
      if (slot >= pos) return slot;
    return this.spec.template.length;
  }

  /** @param {number} pos */
  previous(pos) {
    let found = this.first();
    for (const slot of this.spec.slots) {
      if (slot >= pos) break;
      found = slot;
    }
    return found;
  }

  /** The last position of the run of slots that holds `pos`. @param {number} pos */
  groupEnd(pos) {
    let end = pos;
    while (this.slotSet.has(end + 1)) end++;
    return end;
  }

  /** @param {string[]|null} buffer */
  lastFilled(buffer) {
    let last = -1;
    if (buffer)
      for (const slot of this.spec.slots)
        if (buffer[slot] !== ' ') last = slot;
    return last;
  }

  /**
   * @param {string} key
   * @param {number} pos
   * @returns {number|null}
   */
  navigate(key, pos) {
    this.clear = false;
    switch (key) {
      case 'Home':
        return this.first();
      case 'ArrowLeft':
        return this.previous(pos);
      case 'ArrowRight':
        return this.next(pos + 1);
      case 'End': {
        // The end of what the field holds, where typing goes on: past the
        // last slot nothing could be typed.
        const last = this.lastFilled(this.buffer);
        return last < 0 ? this.first() : this.next(last + 1);
      }
      default:
        return null;
    }
  }

  focus() {
    this.clear = this.spec.clear;
  }

  /** The display offset (UTF-16 units) of a position. @param {number} pos */
  offset(pos) {
    const chars = this.buffer ?? [...this.original];
    let offset = 0;
    for (let i = 0; i < pos && i < chars.length; i++) offset += chars[i].length;
    return offset;
  }

  /** The position at a display offset. @param {number} offset */
  position(offset) {
    const chars = this.buffer ?? [...this.original];
    let at = 0;
    let pos = 0;
    while (pos < chars.length && at + chars[pos].length <= offset) at += chars[pos++].length;
    return pos;
  }

  /** @returns {Record<string, unknown>} */
  capture() {
    return {buffer: this.buffer && [...this.buffer], clear: this.clear, dirty: this.dirty};
  }

  /** @param {Record<string, any>} state */
  restore(state) {
    this.buffer = state.buffer && [...state.buffer];
    this.clear = state.clear;
    this.dirty = state.dirty;
  }

  /**
   * @param {string} type
   * @param {number} start
   * @param {number} end
   * @returns {EditResult}
   */
  history(type, start, end) {
    const [from, to] = type === 'historyUndo' ? [this.undoStack, this.redoStack] :
                                                [this.redoStack, this.undoStack];
    const state = /** @type {Record<string, any>|undefined} */ (from.pop());
    if (!state) return {accepted: false};
    to.push({...this.capture(), start, end});
    this.restore(state);
    return {accepted: true, start: state.start, end: state.end};
  }

  /** @param {number} start @param {number} end */
  allSelected(start, end) {
    return start <= this.first() && end >= this.length();
  }

  /**
   * Normalises and splits incoming text.
   * @param {string} data
   */
  incoming(data) {
    const chars = Array.from(text(data).normalize('NFC'));
    return this.spec.upper ? chars.map(upperChar) : chars;
  }

  /**
   * Stores one character at p, shifting p's group right in Insert mode.
   * @param {string[]} work
   * @param {number} p
   * @param {string} ch
   * @param {boolean} shift
   */
  store(work, p, ch, shift) {
    if (shift) {
      for (let i = this.groupEnd(p); i > p; i--) work[i] = work[i - 1];
    }
    work[p] = ch;
  }

  /**
   * Deletes the character at q, moving the rest of its group left.
   * @param {string[]} work
   * @param {number} q
   */
  removeAt(work, q) {
    const last = this.groupEnd(q);
    for (let i = q; i < last; i++) work[i] = work[i + 1];
    work[last] = ' ';
  }

  /**
   * Blanks the slots within a selection; answers whether there were any.
   * @param {string[]} work
   * @param {number} start
   * @param {number} end
   */
  blank(work, start, end) {
    let any = false;
    for (const slot of this.spec.slots) {
      if (slot >= start && slot < end) {
        work[slot] = ' ';
        any = true;
      }
    }
    return any;
  }

  /**
   * Deletion shared by the readers.
   * @param {string} type
   * @param {string[]} work
   * @param {number} start
   * @param {number} end
   * @returns {{caret: number}|{reason?: string}}
   */
  deleteIn(type, work, start, end) {
    if (start < end) {
      if (!this.blank(work, start, end)) return {};
      return {caret: this.next(start)};
    }
    let q;
    if (type.includes('Backward')) {
      if (start <= this.first()) return {};
      q = this.previous(start);
    } else {
      q = this.next(start);
    }
    if (q >= this.spec.template.length) return {};
    this.removeAt(work, q);
    return {caret: q};
  }

  /**
   * Makes an accepted edit the reader's state.
   * @param {Record<string, unknown>} before
   * @param {string[]} work
   * @param {number} caret
   * @returns {EditResult}
   */
  commit(before, work, caret) {
    this.undoStack.push(before);
    this.redoStack = [];
    this.buffer = work;
    this.clear = false;
    this.dirty = true;
    return {accepted: true, start: caret, end: caret};
  }
}

/**
 * The reader of a character GET.
 * @extends {Reader<CharacterSpec>}
 */
export class CharacterPicture extends Reader {
  /**
   * @param {CharacterSpec} spec
   * @param {unknown} value
   */
  constructor(spec, value) {
    super(spec, value);
    this.buffer = this.load(this.original);
  }

  /** Converts text on its way in (dates put ISO text in display order). @param {string} t */
  convert(t) {
    return t;
  }

  /** @param {number} i @param {string} ch */
  acceptsAt(i, ch) {
    return accepts(this.spec.template[i], ch, this.spec.logical);
  }

  /**
   * The buffer that shows a value through the mask, or null when it cannot.
   * @param {string} value
   * @returns {string[]|null}
   */
  load(value) {
    const buffer = this.emptyBuffer();
    const chars = Array.from(this.convert(value));
    if (chars.every((ch) => ch === ' ')) return buffer;
    const {template, slots} = this.spec;
    if (this.spec.remove) {
      if (chars.length > slots.length) return null;
      for (let i = 0; i < chars.length; i++) {
        if (chars[i] !== ' ' && !this.acceptsAt(slots[i], chars[i])) return null;
        buffer[slots[i]] = chars[i];
      }
      return buffer;
    }
    if (chars.length > template.length) return null;
    for (let i = 0; i < chars.length; i++) {
      if (this.slotSet.has(i)) {
        if (chars[i] !== ' ' && !this.acceptsAt(i, chars[i])) return null;
        buffer[i] = chars[i];
      } else if (chars[i] !== template[i]) {
        return null;
      }
    }
    return buffer;
  }

  blankSlots() {
    return !this.buffer ||
        this.spec.slots.every((s) => /** @type {string[]} */ (this.buffer)[s] === ' ');
  }

  /** The GET's value. */
  value() {
    if (!this.dirty) return this.original;
    const buffer = /** @type {string[]} */ (this.buffer);
    if (this.blankSlots()) return '';
    const chars = this.spec.remove ? this.spec.slots.map((s) => buffer[s]) : buffer;
    return chars.join('').replace(/ +$/, '');
  }

  /** The value a search GET looks for. */
  locatorValue() {
    if (this.spec.remove || !this.buffer) return this.value();
    const last = this.lastFilled(this.buffer);
    return last < 0 ? '' : this.buffer.slice(0, last + 1).join('');
  }

  /**
   * @param {string} type
   * @param {string|null|undefined} data
   * @param {number} start
   * @param {number} end
   * @returns {EditResult}
   */
  edit(type, data, start, end) {
    const edited = this.applyEdit(type, data, start, end);
    // A pasted value with blanks around it that the mask refuses goes in
    // without them.
    const bare = PASTE.test(type) ? text(data).trim() : '';
    if (edited.accepted || !bare || bare === text(data)) return edited;
    return this.applyEdit(type, bare, start, end);
  }

  /**
   * @param {string} type
   * @param {string|null|undefined} data
   * @param {number} start
   * @param {number} end
   * @returns {EditResult}
   */
  applyEdit(type, data, start, end) {
    if (type === 'historyUndo' || type === 'historyRedo') return this.history(type, start, end);
    const all = this.allSelected(start, end);
    if (!this.buffer && !all) return {accepted: false, reason: SELECT_WHOLE};
    const before = {...this.capture(), start, end};
    let work = this.buffer ? [...this.buffer] : this.emptyBuffer();
    const first = this.first();
    let p = this.next(start);
    let caret;
    if (type.startsWith('insert')) {
      const chars = this.incoming(this.convert(text(data)));
      if (!chars.length) return {accepted: false};
      if ((this.clear && p === first) || all)
        work = this.emptyBuffer();
      else if (start < end)
        this.blank(work, start, end);
      const {template} = this.spec;
      let previous = -1;
      for (const slot of this.spec.slots)
        if (slot < p) previous = slot;
      let literal = previous + 1;
      let stored = false;
      for (const ch of chars) {
        let skipped = false;
        for (let k = literal; k < p && k < template.length; k++) {
          if (!this.slotSet.has(k) && template[k] === ch) {
            literal = k + 1;
            skipped = true;
            break;
          }
        }
        if (skipped) continue;
        if (p >= template.length)
          return {accepted: false, reason: PASTE.test(type) ? EXCEEDS : FULL};
        const up = template[p] === '!' || this.spec.upper ? upperChar(ch) : ch;
        if ([...up].length !== 1 || !this.acceptsAt(p, up))
          return {accepted: false, reason: NOT_ALLOWED};
        this.store(work, p, up, this.insert && start === end);
        stored = true;
        previous = p;
        literal = p + 1;
        p = this.next(p + 1);
      }
      if (!stored) return {accepted: false};
      caret = p;
    } else if (type.startsWith('delete')) {
      if (!this.buffer) work = this.emptyBuffer();
      const done = !this.buffer ? {caret: first} : this.deleteIn(type, work, start, end);
      if (!('caret' in done)) return {accepted: false};
      caret = /** @type {number} */ (done.caret);
    } else {
      return {accepted: false};
    }
    if (this.spec.functionOnly && this.spec.upper) work = work.map(upperChar);
    return this.commit(before, work, caret);
  }
}

// The tab's date PICTURE, the analogue of SET DATE.
let tabDatePicture = '';

/**
 * Sets the tab's date PICTURE; an unsupported one is refused here.
 * @param {string} mask
 */
export function setDatePicture(mask) {
  const picture = text(mask);
  if (picture) compileDatePicture(picture);
  tabDatePicture = picture;
}

/**
 * The PICTURE of a field's GET: an explicit one, else the tab's date
 * PICTURE for a date field, else none.
 * @param {{type?: string, picture?: string}|null|undefined} field
 * @param {string} [mask]
 * @returns {string|null}
 */
export function fieldPicture(field, mask = field?.picture) {
  if (mask) return mask;
  if (field?.type === 'date' && tabDatePicture) return tabDatePicture;
  return null;
}

const DATE_MASK = '99/99/9999';

/**
 * A stored date (YYYY-MM-DD) as a date PICTURE shows it, by default the
 * tab's: day first under @E, else month first. Other text stays as it is.
 * @param {string} text
 * @param {string} [picture]
 */
export function shownDate(text, picture = tabDatePicture) {
  let dayFirst = false;
  try {
    dayFirst = Boolean(picture && compileDatePicture(picture).dayFirst);
  } catch {
    dayFirst = Boolean(tabDatePicture && compileDatePicture(tabDatePicture).dayFirst);
  }
  return slashDate(text, dayFirst) ?? text;
}

/**
 * A stored date (YYYY-MM-DD) with slashes, day or month first; null for
 * any other text.
 * @param {string} text
 * @param {boolean} dayFirst
 */
function slashDate(text, dayFirst) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (!m) return null;
  return dayFirst ? `${m[3]}/${m[2]}/${m[1]}` : `${m[2]}/${m[3]}/${m[1]}`;
}

/**
 * @param {string} picture
 * @returns {CharacterSpec}
 */
export function compileDatePicture(picture) {
  const source = text(picture);
  const {functions, mask} = splitPicture(source);
  const unsupported = () => new Error('Unsupported date PICTURE');
  if (!/^(?:[DKE]|S\d+)*$/.test(functions)) throw unsupported();
  if (mask ? mask !== DATE_MASK : !/[DKE]/.test(functions)) throw unsupported();
  const visibleWidth = viewport(functions, 'Unsupported date PICTURE');
  const clear = functions.includes('K');
  const spec = /** @type {CharacterSpec} */ (
      compileCharacterPicture(clear ? `@K ${DATE_MASK}` : DATE_MASK, DATE_MASK.length));
  return {...spec, picture: source, visibleWidth, date: true, dayFirst: functions.includes('E')};
}

/** The reader of a date GET. */
export class DatePicture extends CharacterPicture {
  /** @param {string} t */
  convert(t) {
    const stored = slashDate(t, Boolean(this.spec.dayFirst));
    if (stored !== null) return stored;
    const m = /^(\d{2})-(\d{2})-(\d{4})$/.exec(t);
    if (m) return `${m[1]}/${m[2]}/${m[3]}`;
    return t;
  }

  value() {
    if (!this.dirty) return this.original;
    const shown = this.display();
    if (this.blankSlots()) return '';
    if (shown.includes(' ')) return shown;
    const [a, b, year] = shown.split('/');
    return this.spec.dayFirst ? `${year}-${b}-${a}` : `${year}-${a}-${b}`;
  }

  locatorValue() {
    return this.value();
  }
}

/**
 * @param {string} picture
 * @returns {CharacterSpec}
 */
export function compileLogicalPicture(picture) {
  const source = text(picture);
  const {functions, mask, hasFunctions} = splitPicture(source);
  if (!/^(?:[!KR]|S\d+)*$/.test(functions)) throw new Error('Unsupported logical PICTURE function');
  const visibleWidth = viewport(functions, 'Unsupported PICTURE viewport');
  const remove = functions.includes('R');
  let template = templateOf(mask || 'L');
  if (!remove) template = template.slice(0, 1);
  if (template.length > MAX_TEMPLATE) throw new Error('Logical PICTURE is too long');
  const slots = slotsOf(template, LOGICAL_EDITABLE);
  if (!slots.length) throw new Error('Logical PICTURE has no editable positions or is too long');
  return {
    picture: source,
    functionOnly: hasFunctions && !mask,
    template,
    slots,
    upper: true,
    clear: functions.includes('K'),
    remove,
    visibleWidth,
    logical: true,
  };
}

/** The reader of a logical GET. */
export class LogicalPicture extends CharacterPicture {
  /** @param {string} value */
  load(value) {
    const buffer = this.emptyBuffer();
    if (value === '') return buffer;
    if (value !== 'true' && value !== 'false') return null;
    const slot = this.first();
    const yes = this.spec.template[slot] === 'Y';
    buffer[slot] = value === 'true' ? (yes ? 'Y' : 'T') : yes ? 'N' : 'F';
    return buffer;
  }

  value() {
    if (!this.dirty) return this.original;
    if (this.blankSlots()) return '';
    const buffer = /** @type {string[]} */ (this.buffer);
    return this.spec.slots.some((s) => buffer[s] === 'T' || buffer[s] === 'Y') ? 'true' : 'false';
  }

  locatorValue() {
    return this.value();
  }
}

// ---- numbers -------------------------------------------------------------

const MAX_DIGITS = 18;
const MAX_SCALE = 8;

/**
 * @param {string|null|undefined} picture
 * @param {number} [width] digits of the field, not counting the point
 * @param {number} [scale]
 * @returns {NumericSpec}
 */
export function compileNumericPicture(picture, width, scale = 0) {
  const source = text(picture);
  let {functions, mask, hasFunctions} = splitPicture(source);
  const unsupported = () => new Error('Unsupported numeric PICTURE');
  if (!mask) {
    const w = /** @type {number} */ (width);
    if (!Number.isInteger(w) || w > MAX_DIGITS || !Number.isInteger(scale) || scale < 0 ||
        scale >= w) {
      throw unsupported();
    }
    mask = '9'.repeat(w - scale) +
        (scale > 0 ? '.' +
                 '9'.repeat(scale) :
                     '');
  }
  if (!/^(?:[!KBZECX()]|S\d+)*$/.test(functions)) throw unsupported();
  if (!/^[9#$*,]+(?:\.[9#$*]+)?$/.test(mask)) throw unsupported();
  const [wholeMask, fractionMask = ''] = mask.split('.');
  const wholeDigits = wholeMask.replace(/,/g, '').length;
  if (!wholeDigits || fractionMask.length > MAX_SCALE ||
      wholeDigits + fractionMask.length > MAX_DIGITS) {
    throw new Error('Unsupported numeric PICTURE precision');
  }
  const exchange = functions.includes('E');
  const swap = (/** @type {string} */ ch) =>
      (!exchange      ? ch :
           ch === '.' ? ',' :
           ch === ',' ? '.' :
                        ch);
  const displayTemplate = Array.from(mask, swap);
  const template = displayTemplate.map((ch) => ('9#$*'.includes(ch) ? '9' : ch));
  const decimal = mask.indexOf('.');
  const slots = slotsOf(template, new Set(['9']));
  return {
    picture: source,
    functionOnly: hasFunctions && !splitPicture(source).mask,
    displayTemplate,
    template,
    slots,
    whole: slots.filter((s) => decimal < 0 || s < decimal),
    fraction: slots.filter((s) => decimal >= 0 && s > decimal),
    decimal,
    scale: fractionMask.length,
    upper: false,
    clear: true,
    remove: false,
    zeroBlank: functions.includes('Z'),
    left: functions.includes('B'),
    exchange,
    group: exchange ? '.' : ',',
    point: exchange ? ',' : '.',
    credit: functions.includes('C'),
    debit: functions.includes('X'),
    paren: functions.includes(')') ? ')' :
        functions.includes('(')    ? '(' :
                                     '',
    visibleWidth: viewport(functions, 'Unsupported PICTURE viewport'),
    numeric: true,
  };
}

/**
 * The exact decimal text of a value at a scale: an optional sign, digits
 * and an optional fraction; blank is zero. Dropped digits round half away
 * from zero, or, when strict, a dropped non-zero digit gives null.
 * @param {unknown} value
 * @param {number} scale
 * @param {boolean} [strict]
 * @returns {string|null}
 */
export function numericFixed(value, scale, strict = false) {
  const trimmed = text(value).trim();
  const m = trimmed === '' ? ['', '', '0', ''] : /^([+-]?)(\d*)(?:\.(\d*))?$/.exec(trimmed);
  if (!m || !(m[2] + (m[3] ?? ''))) return null;
  const fraction = m[3] ?? '';
  let magnitude = BigInt((m[2] || '0') + fraction.slice(0, scale).padEnd(scale, '0'));
  const dropped = fraction.slice(scale);
  if (strict && /[1-9]/.test(dropped)) return null;
  if (!strict && dropped && dropped[0] >= '5') magnitude += 1n;
  const digits = magnitude.toString().padStart(scale + 1, '0');
  const whole = digits.slice(0, digits.length - scale);
  const sign = m[1] === '-' && magnitude !== 0n ? '-' : '';
  return sign + whole + (scale > 0 ? '.' + digits.slice(digits.length - scale) : '');
}

/**
 * The display text of a number under a numeric PICTURE, or null when the
 * value is not a number.
 * @param {unknown} value
 * @param {NumericSpec} spec
 * @param {boolean} focused
 * @param {boolean} [editing]
 * @returns {string|null}
 */
export function numericDisplay(value, spec, focused, editing = focused) {
  const fixed = numericFixed(value, spec.scale);
  if (fixed === null) return null;
  const negative = fixed.startsWith('-');
  const zero = !/[1-9]/.test(fixed);
  const positive = !negative && !zero;
  const [wholeText, fractionText = ''] = fixed.replace('-', '').split('.');
  const signInDigits = negative && !spec.debit && !spec.paren;
  const wholeDigits = Array.from((signInDigits ? '-' : '') + wholeText);
  const extra = (spec.paren ? 1 : 0) + (spec.credit || spec.debit ? 3 : 0);
  if (wholeDigits.length + (negative && spec.paren ? 1 : 0) > spec.whole.length) {
    return '*'.repeat(spec.template.length + extra);
  }
  const base = editing ? spec.template : spec.displayTemplate;
  const out = [...base];
  for (let i = spec.whole.length - 1, d = wholeDigits.length - 1; i >= 0; i--, d--) {
    const pos = spec.whole[i];
    out[pos] = d >= 0 ? wholeDigits[d] : base[pos] === '$' || base[pos] === '*' ? base[pos] : ' ';
  }
  spec.fraction.forEach((pos, i) => (out[pos] = fractionText[i]));
  const wholeEnd = spec.decimal < 0 ? out.length : spec.decimal;
  for (let g = 0; g < wholeEnd; g++) {
    if (spec.whole.includes(g)) continue;
    const before = g > 0 ? out[g - 1] : ' ';
    if (/[0-9]/.test(before)) continue;
    if (before === '-') {
      out[g] = '-';
      const previous = g > 1 ? out[g - 2] : ' ';
      out[g - 1] = previous === '$' ? ' ' : previous;
    } else {
      out[g] = before;
    }
  }
  if (negative && spec.paren) {
    if (spec.paren === '(') {
      out[0] = '(';
    } else {
      const k = out.findIndex((ch) => ch !== ' ' && ch !== '$' && ch !== '*');
      out[k - 1] = '(';
    }
    out.push(')');
  } else if (spec.paren) {
    out.push(' ');
  }
  let suffix = '';
  if (negative && spec.debit)
    suffix = ' DB';
  else if (positive && spec.credit)
    suffix = ' CR';
  else if (spec.credit !== spec.debit && ((negative && spec.credit) || (!negative && spec.debit)))
    suffix = '   ';
  let shown = out.join('') + suffix;
  if (!focused) {
    if (spec.zeroBlank && zero) return ' '.repeat(shown.length);
    if (spec.left) {
      const lead = spec.paren === '(' && shown.startsWith('(') ? '(' : '';
      const rest = shown.slice(lead.length).trimStart();
      shown = (lead + rest).padEnd(shown.length, ' ');
    }
  }
  return shown;
}

const NUMERIC_SUFFIXES =
    new Set(['', ' ', '   ', ' CR', ' DB', ')', ') CR', ') DB', ')   ', '    ', '  CR']);
const PASTE_PRECISION = 'Paste a number within this PICTURE’s decimal precision.';
const EXCEEDS_NUMBER = 'The number exceeds this PICTURE.';
// Input types that bring a whole text at once rather than typed keys.
const PASTE = /^insert(?:FromPaste|FromDrop|ReplacementText|FromYank)/;

/**
 * The reader of a numeric GET.
 * @extends {Reader<NumericSpec>}
 */
export class NumericPicture extends Reader {
  /**
   * @param {NumericSpec} spec
   * @param {unknown} value
   */
  constructor(spec, value) {
    super(spec, value);
    this.focused = false;
    this.editing = false;
    /** @type {string|null} */
    this.assigned = null;
    this.rebuild();
  }

  /** The current value as text. */
  value() {
    return this.dirty && this.assigned !== null ? this.assigned : this.original;
  }

  locatorValue() {
    return this.value();
  }

  rebuild() {
    const shown = numericDisplay(this.value(), this.spec, this.focused, this.editing);
    this.buffer = shown === null ? null : Array.from(shown);
  }

  focus() {
    if (this.focused) return;
    this.focused = true;
    this.editing = false;
    this.rebuild();
    this.clear = true;
  }

  blur() {
    this.focused = false;
    this.editing = false;
    this.clear = false;
    this.rebuild();
  }

  emptyBuffer() {
    const zero = /** @type {string} */ (numericDisplay('0', this.spec, true, true));
    return [...super.emptyBuffer(), ...Array.from(zero.slice(this.spec.template.length))];
  }

  capture() {
    return {...super.capture(), assigned: this.assigned, editing: this.editing};
  }

  /** @param {Record<string, any>} state */
  restore(state) {
    super.restore(state);
    this.assigned = state.assigned;
    this.editing = state.editing;
  }

  /** Whether the buffer cannot be edited in place. */
  unshowable() {
    return !this.buffer || this.buffer[0] === '*';
  }

  /**
   * Reads a buffer as an exact decimal text, or null.
   * @param {string[]} buffer
   */
  bufferValue(buffer) {
    const n = this.spec.template.length;
    const head = buffer.slice(0, n);
    const suffix = buffer.slice(n).join('');
    if (!head.every((ch) => /^[0-9 ,.()-]$/.test(ch)) || !NUMERIC_SUFFIXES.has(suffix)) return null;
    const cut = this.spec.decimal < 0 ? n : this.spec.decimal;
    const whole = head.slice(0, cut).filter((ch) => /[0-9]/.test(ch)).join('') || '0';
    const fraction =
        this.spec.fraction.map((s) => head[s]).filter((ch) => /[0-9]/.test(ch)).join('');
    const negative = head.includes('-') || head.includes('(') || suffix.includes('DB');
    return numericFixed(
        `${negative ? '-' : ''}${whole}${fraction ? '.' + fraction : ''}`, this.spec.scale, true);
  }

  /** @param {string} t */
  parsePaste(t) {
    const {group, point} = this.spec;
    const esc = (/** @type {string} */ c) => `\\${c}`;
    const m = new RegExp(
                  `^([+-]?)(\\d+|\\d{1,3}(?:${esc(group)}\\d{3})+)?(?:${esc(point)}(\\d*))?$`,
                  )
                  .exec(t.trim());
    if (!m || !((m[2] ?? '') + (m[3] ?? ''))) return null;
    const whole = (m[2] ?? '').split(group).join('');
    return numericFixed(`${m[1]}${whole || '0'}${m[3] ? '.' + m[3] : ''}`, this.spec.scale, true);
  }

  /**
   * Types characters into the work buffer.
   * @param {string[]} chars
   * @param {string[]} work
   * @param {number} p
   * @param {boolean} shift
   * @returns {{work: string[], caret: number}|{reason: string}}
   */
  type(chars, work, p, shift) {
    const {spec} = this;
    for (const ch of chars) {
      if (ch === '.' || ch === ',') {
        if (!spec.scale) return {reason: 'This PICTURE has no decimal places.'};
        if (p === this.first()) work = this.emptyBuffer();
        const v = this.bufferValue(work);
        if (v === null)
          return {reason: 'Review this numeric value before moving to the decimal places.'};
        const shown = /** @type {string} */ (numericDisplay(v, spec, true, true));
        if (shown.startsWith('*')) return {reason: EXCEEDS_NUMBER};
        work = Array.from(shown);
        p = spec.fraction[0];
        continue;
      }
      if (ch === '-' && spec.decimal >= 0 && p > spec.decimal) {
        return {reason: 'Enter the minus sign before the decimal places.'};
      }
      if (p >= spec.template.length) return {reason: EXCEEDS_NUMBER};
      this.store(work, p, ch, shift);
      p = this.next(p + 1);
    }
    return {work, caret: p};
  }

  /**
   * @param {string} type
   * @param {string|null|undefined} data
   * @param {number} start
   * @param {number} end
   * @returns {EditResult}
   */
  edit(type, data, start, end) {
    if (type === 'historyUndo' || type === 'historyRedo') return this.history(type, start, end);
    const {spec} = this;
    const before = {...this.capture(), start, end};
    const savedBuffer = this.buffer;
    if (this.focused && !this.editing && this.buffer) {
      const shown = numericDisplay(this.value(), spec, true, true);
      this.buffer = shown === null ? null : Array.from(shown);
    }
    const refuse = (/** @type {string} */ reason = '') => {
      this.buffer = savedBuffer;
      return /** @type {EditResult} */ (reason ? {accepted: false, reason} : {accepted: false});
    };
    const all = this.allSelected(start, end);
    const fresh = all || this.clear;
    let work = this.buffer ? [...this.buffer] : this.emptyBuffer();
    let caret;
    if (type.startsWith('insert')) {
      const t = text(data);
      if (this.unshowable() && !all) return refuse(SELECT_WHOLE);
      if (PASTE.test(type)) {
        const v = this.parsePaste(t);
        if (v === null) return refuse(PASTE_PRECISION);
        if (fresh) {
          const shown = /** @type {string} */ (numericDisplay(v, spec, true, true));
          if (shown.startsWith('*')) return refuse('The pasted number exceeds this PICTURE.');
          work = Array.from(shown);
          caret = spec.template.length;
        } else {
          let chars = Array.from(t.trim().split(spec.group).join(''));
          if (spec.exchange) chars = chars.map((ch) => (ch === ',' ? '.' : ch));
          this.blank(work, start, end);
          const typed = this.type(chars, work, this.next(start), false);
          if ('reason' in typed) return refuse(typed.reason);
          ({work, caret} = typed);
        }
      } else {
        const chars = Array.from(t);
        if (!chars.length) return refuse();
        if (!chars.every((ch) => /^[0-9.,-]$/.test(ch))) {
          return refuse('Use digits, a sign or the decimal separator.');
        }
        let p;
        if (fresh) {
          work = this.emptyBuffer();
          p = this.first();
        } else {
          this.blank(work, start, end);
          p = this.next(start);
        }
        const typed = this.type(chars, work, p, this.insert && start === end && !fresh);
        if ('reason' in typed) return refuse(typed.reason);
        ({work, caret} = typed);
      }
    } else if (type.startsWith('delete')) {
      if (this.unshowable()) {
        if (!all) return refuse('Select the whole value to replace this overflow.');
        work = this.emptyBuffer();
        caret = this.first();
      } else {
        const done = this.deleteIn(type, work, start, end);
        if (!('caret' in done)) return refuse();
        caret = /** @type {number} */ (done.caret);
      }
    } else {
      return refuse();
    }
    const assigned = this.bufferValue(work);
    if (assigned === null) return refuse('This numeric edit cannot be represented by the PICTURE.');
    if (/** @type {string} */ (numericDisplay(assigned, spec, true, true)).startsWith('*')) {
      return refuse('The number and its sign exceed this PICTURE.');
    }
    this.assigned = assigned;
    this.editing = true;
    return this.commit(before, work, caret);
  }
}

// ---- binding to an input -------------------------------------------------

/**
 * The reader handle a bound input carries as `framePicture`.
 * @typedef {object} PictureHandle
 * @property {number} displayWidth
 * @property {number} declaredWidth the input's own maximum length before binding, -1 when none
 * @property {boolean} insertMode
 * @property {boolean} canEdit
 * @property {boolean} edited
 * @property {() => string} value
 * @property {() => void} focus
 * @property {(event: KeyboardEvent) => boolean} key handles a key press; true when it did
 * @property {() => void} dispose
 * @property {(iso: string) => void} [pickDate]
 */

/**
 * @typedef {object} BindOptions
 * @property {boolean} [numeric]
 * @property {number} [numericWidth]
 * @property {number} [scale]
 * @property {boolean} [date]
 * @property {boolean} [logical]
 * @property {boolean} [search] `value` answers the search form
 * @property {number} [skip] slots passed over when the GET takes focus
 * @property {() => boolean} [enabled] gates every edit
 * @property {AbortSignal} [signal] releases the binding
 */

/** @typedef {(HTMLInputElement|HTMLTextAreaElement) & {framePicture?: PictureHandle}} BoundInput */

const MODE_KEY = 'tessalyPictureModeState';
const STATE_EVENT = 'tessaly-picture-state';
const BINDABLE_TYPES = new Set(['text', 'tel', 'search', 'password']);
const EDIT_TYPES = /^(?:insert|delete|historyUndo|historyRedo)/;
const NO_WIDTH = 'A function-only character PICTURE requires a declared input width.';
// How long a refused edit's reason stays the input's validation message.
const REASON_MS = 1500;

/** Where the mode lives when no window can hold it. */
const moduleMode = {
  insert: false
};

/** The topmost window of this page's origin. */
function modeWindow() {
  let w = /** @type {Window} */ (window);
  while (w.parent && w.parent !== w) {
    try {
      void w.parent.location.href;  // throws across origins
      w = w.parent;
    } catch {
      break;
    }
  }
  return w;
}

/** @returns {{insert: boolean}} */
function modeState() {
  try {
    const top = /** @type {any} */ (modeWindow());
    top[MODE_KEY] ??= {insert: false};
    return top[MODE_KEY];
  } catch {
    return moduleMode;
  }
}

/** The window's shared Insert mode: true for Insert, false for Overwrite. */
export function pictureInsertMode() {
  return modeState().insert;
}

/**
 * Raises the state event on a window and every same-origin frame below it.
 * @param {Window} w
 * @param {boolean} insert
 */
function announceMode(w, insert) {
  try {
    w.dispatchEvent(new CustomEvent(STATE_EVENT, {detail: {insert}}));
    for (let i = 0; i < w.frames.length; i++) announceMode(w.frames[i], insert);
  } catch {
    // a frame of another origin
  }
}

/**
 * Sets the shared Insert mode of every PICTURE GET of the page and its
 * same-origin frames.
 * @param {boolean} value
 */
export function setPictureInsertMode(value) {
  const state = modeState();
  const insert = Boolean(value);
  if (state.insert === insert) return;
  state.insert = insert;
  announceMode(typeof window === 'undefined' ? /** @type {any} */ (null) : modeWindow(), insert);
}

function macPlatform() {
  return /Mac|iPhone|iPad/.test(navigator.platform);
}

/**
 * Binds a PICTURE to an input so that every edit goes through its reader;
 * answers the release function. Inputs that cannot hold a mask are left
 * alone.
 * @param {BoundInput} input
 * @param {string} picture
 * @param {BindOptions} [options]
 * @returns {() => void}
 */
export function bindPictureInput(input, picture, options = {}) {
  const {numeric = false, date = false, logical = false, search = false, skip = 0} = options;
  const area = input instanceof HTMLTextAreaElement;
  if (area ? numeric : !(input instanceof HTMLInputElement && BINDABLE_TYPES.has(input.type))) {
    return () => {};
  }
  const declaredWidth = input.framePicture ? input.framePicture.declaredWidth :
      input.hasAttribute('maxlength')      ? input.maxLength :
                                             -1;
  /** @type {CharacterSpec|NumericSpec} */
  let spec;
  if (numeric) {
    spec = compileNumericPicture(picture, options.numericWidth, options.scale);
  } else if (date) {
    spec = compileDatePicture(picture);
  } else if (logical) {
    spec = compileLogicalPicture(picture);
  } else {
    const compiled =
        compileCharacterPicture(picture, declaredWidth >= 0 ? declaredWidth : undefined);
    if (!compiled) throw new Error(NO_WIDTH);
    spec = compiled;
  }
  input.framePicture?.dispose();
  const Model = numeric ? NumericPicture :
      date              ? DatePicture :
      logical           ? LogicalPicture :
                          CharacterPicture;
  const make = (/** @type {string} */ t) => {
    const model = new Model(/** @type {any} */ (spec), t);
    model.insert = pictureInsertMode();
    return model;
  };
  let reader = make(input.value);
  input.removeAttribute('maxlength');
  input.value = reader.display();

  const enabled = options.enabled ?? (() => !input.disabled && !input.readOnly);
  const numericReader = () => /** @type {NumericPicture} */ (/** @type {unknown} */ (reader));
  const events = new AbortController();
  const on = (/** @type {string} */ type, /** @type {(e: any) => void} */ handler) =>
      input.addEventListener(type, handler, {signal: events.signal});
  let composing = false;
  /** @type {[number, number]} */
  let composedOver = [0, 0];
  /** @type {ReturnType<typeof setTimeout>|undefined} */
  let reasonTimer;

  const announce = () => input.dispatchEvent(
      new CustomEvent(STATE_EVENT, {bubbles: true, detail: {insert: reader.insert}}));
  const sync = () => {
    if (input.value !== reader.display()) {
      const focused = numeric && numericReader().focused;
      reader = make(input.value);
      if (focused) numericReader().focus();
    }
    reader.insert = pictureInsertMode();
  };
  /**
   * @param {number} start @param {number} [end] @param {'forward'|'backward'|'none'} [direction]
   */
  const place = (start, end = start, direction = 'none') => {
    input.value = reader.display();
    input.setSelectionRange(reader.offset(start), reader.offset(end), direction);
    announce();
  };
  const selection =
      () => [reader.position(input.selectionStart ?? 0), reader.position(input.selectionEnd ?? 0)];
  /** @param {string} reason */
  const refuse = (reason) => {
    clearTimeout(reasonTimer);
    input.setCustomValidity(reason);
    input.reportValidity();
    reasonTimer = setTimeout(() => input.setCustomValidity(''), REASON_MS);
  };

  /**
   * Runs one edit over template positions and shows its result.
   * @param {string} type
   * @param {string|null|undefined} data
   * @param {number} [start]
   * @param {number} [end]
   */
  const apply = (type, data, start, end) => {
    if (!enabled()) return;
    sync();
    if (start === undefined || end === undefined) [start, end] = selection();
    const oldStart = input.selectionStart ?? 0;
    const oldEnd = input.selectionEnd ?? 0;
    clearTimeout(reasonTimer);
    input.setCustomValidity('');
    const result = reader.edit(type, data, start, end);
    if (result.accepted) {
      place(result.start, result.end);
      input.dispatchEvent(
          new InputEvent('input', {bubbles: true, inputType: 'insertReplacementText'}));
    } else {
      input.value = reader.display();
      input.setSelectionRange(oldStart, oldEnd);
      announce();
      if (result.reason) refuse(result.reason);
    }
  };

  /** @param {KeyboardEvent} e */
  const key = (e) => {
    if (e.altKey || composing || e.isComposing || !enabled()) return false;
    const command = e.ctrlKey || e.metaKey;
    if (command && e.key.toLowerCase() === 'z') {
      apply(e.shiftKey ? 'historyRedo' : 'historyUndo', null);
    } else if (e.key === 'Insert' || (e.key === 'Help' && macPlatform())) {
      if (e.shiftKey || e.repeat) return false;
      setPictureInsertMode(!pictureInsertMode());
    } else if (!command && ['Home', 'End', 'ArrowLeft', 'ArrowRight'].includes(e.key)) {
      sync();
      const [start, end] = selection();
      const backward = input.selectionDirection === 'backward';
      if (e.shiftKey) {
        const anchor = backward ? end : start;
        const moved = reader.navigate(e.key, backward ? start : end) ?? anchor;
        if (moved < anchor)
          place(moved, anchor, 'backward');
        else
          place(anchor, moved, 'forward');
      } else if (start !== end && e.key === 'ArrowLeft') {
        reader.navigate(e.key, start);
        place(reader.next(start));
      } else if (start !== end && e.key === 'ArrowRight') {
        reader.navigate(e.key, end);
        place(Math.min(reader.next(end), reader.length()));
      } else {
        place(reader.navigate(e.key, start) ?? start);
      }
    } else {
      return false;
    }
    e.preventDefault();
    e.stopPropagation();
    return true;
  };

  const focus = () => {
    sync();
    reader.focus();
    if (reader.buffer) {
      const at =
          skip < reader.spec.slots.length ? reader.spec.slots[skip] : reader.spec.template.length;
      if (skip > 0) reader.clear = false;
      place(at);
    } else {
      input.value = reader.display();
      input.select();
      announce();
    }
  };

  on('beforeinput', (/** @type {InputEvent} */ e) => {
    if (!EDIT_TYPES.test(e.inputType) || !e.cancelable || e.isComposing || composing) return;
    e.preventDefault();
    apply(e.inputType, e.data ?? e.dataTransfer?.getData('text/plain'));
  });
  on('paste', (/** @type {ClipboardEvent} */ e) => {
    e.preventDefault();
    apply('insertFromPaste', e.clipboardData?.getData('text/plain') ?? '');
  });
  on('cut', (/** @type {ClipboardEvent} */ e) => {
    const start = input.selectionStart ?? 0;
    const end = input.selectionEnd ?? 0;
    if (start === end || !enabled()) return;
    e.clipboardData?.setData('text/plain', input.value.slice(start, end));
    e.preventDefault();
    apply('deleteByCut', null);
  });
  on('compositionstart', () => {
    sync();
    composing = true;
    composedOver = /** @type {[number, number]} */ (selection());
  });
  on('compositionend', (/** @type {CompositionEvent} */ e) => {
    composing = false;
    input.value = reader.display();
    if (e.data) {
      apply('insertText', e.data, ...composedOver);
    } else {
      place(composedOver[0], composedOver[1]);
    }
  });
  on('input', (/** @type {InputEvent} */ e) => {
    if (composing || e.isComposing) return;
    const old = reader.display();
    const now = input.value;
    if (now === old) return;
    let head = 0;
    while (head < old.length && head < now.length && old[head] === now[head]) head++;
    let tail = 0;
    while (tail < old.length - head && tail < now.length - head &&
           old[old.length - 1 - tail] === now[now.length - 1 - tail]) {
      tail++;
    }
    input.value = old;
    apply(
        'insertReplacementText', now.slice(head, now.length - tail), reader.position(head),
        reader.position(old.length - tail));
  });
  on('keydown', key);
  on('focus', () => {
    if (enabled()) focus();
  });
  on('blur', () => {
    if (!numeric) return;
    sync();
    numericReader().blur();
    input.value = reader.display();
    announce();
  });
  on('click', () => {
    if (!enabled() || !reader.buffer) return;
    const start = input.selectionStart ?? 0;
    if (start !== input.selectionEnd) return;
    sync();
    const character = !numeric && !date && !logical;
    const blank = /** @type {CharacterPicture} */ (/** @type {unknown} */ (reader)).blankSlots?.();
    if ((date && start >= input.value.length) ||
        (blank && (search || date || (character && spec.functionOnly)))) {
      focus();
      return;
    }
    if (search || (character && spec.functionOnly && spec.visibleWidth)) {
      const typed = reader.offset(reader.lastFilled(reader.buffer) + 1);
      if (start > typed) input.setSelectionRange(typed, typed);
    }
  });
  const onMode = (/** @type {Event} */ e) => {
    if (e.target !== e.currentTarget || reader.insert === pictureInsertMode()) return;
    reader.insert = pictureInsertMode();
    announce();
  };
  input.ownerDocument.defaultView?.addEventListener(STATE_EVENT, onMode, {signal: events.signal});

  let released = false;
  const dispose = () => {
    if (released) return;
    released = true;
    const value = handle.value();
    events.abort();
    clearTimeout(reasonTimer);
    input.setCustomValidity('');
    delete input.framePicture;
    input.value = value;
    if (declaredWidth >= 0) input.maxLength = declaredWidth;
    input.removeAttribute('data-picture-caret');
  };

  /** @type {PictureHandle} */
  const handle = {
    displayWidth: spec.visibleWidth ||
        Math.max(spec.template.length, 'displayTemplate' in spec ? spec.displayTemplate.length : 0),
    declaredWidth,
    get insertMode() {
      return pictureInsertMode();
    },
    get canEdit() {
      return enabled();
    },
    get edited() {
      return reader.dirty;
    },
    value() {
      if (input.value !== reader.display()) return input.value;
      return search && !numeric ? reader.locatorValue() : reader.value();
    },
    focus,
    key,
    dispose,
  };
  if (date) {
    handle.pickDate = (iso) => {
      if (enabled()) apply('insertReplacementText', iso, 0, reader.length());
    };
  }
  input.framePicture = handle;
  options.signal?.addEventListener('abort', dispose, {once: true});
  return dispose;
}

/**
 * Binds a field's PICTURE to its input by the field's type; answers the
 * release function, or null when the field has no usable PICTURE (the
 * input then keeps its plain text).
 * @param {BoundInput} input
 * @param {{type?: string, picture?: string, width?: number, scale?: number}} field
 * @param {BindOptions} [options]
 */
export function bindFieldReader(input, field, options = {}) {
  const picture = fieldPicture(field);
  if (!picture) return null;
  const type = field.type;
  try {
    return bindPictureInput(input, picture, {
      ...options,
      numeric: type === 'integer' || type === 'decimal',
      numericWidth: field.width,
      scale: field.scale ?? 0,
      date: type === 'date',
      logical: type === 'bool',
    });
  } catch {
    return null;
  }
}

/**
 * The value of a GET: its reader's, else the input's text.
 * @param {BoundInput} input
 */
export function pictureInputValue(input) {
  return input.framePicture ? input.framePicture.value() : input.value;
}

/**
 * Focuses a GET without scrolling; a bound one then places its caret as the
 * reader does, a plain text input selects its text.
 * @param {BoundInput} input
 */
export function focusPictureInput(input) {
  input.focus({preventScroll: true});
  if (input.framePicture)
    input.framePicture.focus();
  else if (input instanceof HTMLTextAreaElement || input.type === 'text')
    input.select();
}
