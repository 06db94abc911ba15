// The reader of a help book: search with highlighted matches, the topic
// named by the URL's fragment, the contents panel of narrow screens, and an
// Escape that closes the book's frame. The book's page loads it as a module
// and provides the elements it works on (see start). Importing it touches
// no document, so that node can test the matching.

const BLOCKS = 'h1, h2, p, td, th, li, figcaption';
const TYPING_PAUSE_MS = 180;
const CLOSE_MESSAGE = 'tessaly-guide-close';

/**
 * Where `query` occurs in `text`: the query trimmed and lower-cased, under
 * two characters nothing, else every occurrence in the lower-cased text
 * from left to right, each search resuming after the previous match. The
 * ranges are [start, end) offsets into `text` itself, also where lower
 * casing changes a character's length.
 * @param {string} text
 * @param {string} query
 * @returns {Array<[number, number]>}
 */
export function guideMatchRanges(text, query) {
  const needle = query.trim().toLowerCase();
  if ([...needle].length < 2) return [];
  let lowered = '';
  /** @type {number[]} offset in `text` of each code unit of `lowered` */
  const origin = [];
  for (let i = 0; i < text.length;) {
    const char = String.fromCodePoint(/** @type {number} */ (text.codePointAt(i)));
    const lower = char.toLowerCase();
    for (let k = 0; k < lower.length; k++) origin.push(i);
    lowered += lower;
    i += char.length;
  }
  origin.push(text.length);
  /** @type {Array<[number, number]>} */
  const ranges = [];
  for (let at = lowered.indexOf(needle); at >= 0;
       at = lowered.indexOf(needle, at + needle.length)) {
    const end = at + needle.length;
    // A match that ends inside a character's lower-case form takes the
    // whole character.
    let stop = origin[end];
    if (end < lowered.length && origin[end] === origin[end - 1]) {
      stop = origin.find((o) => o > origin[end - 1]) ?? text.length;
    }
    ranges.push([origin[at], stop]);
  }
  return ranges;
}

/**
 * @template {HTMLElement} T
 * @param {Document} doc
 * @param {string} id
 * @returns {T}
 */
function byId(doc, id) {
  const element = doc.getElementById(id);
  if (!element) throw new Error(`the book's page has no #${id}`);
  return /** @type {T} */ (element);
}

/**
 * Wires the reader to the book's page: the elements #search, #status,
 * #find-form, #previous, #next, #contents-toggle, #contents-tab, #index-tab,
 * #contents-list, #index-list, and the page's main and nav.
 * @param {Window} win
 */
function start(win) {
  const doc = win.document;
  const main = /** @type {HTMLElement} */ (doc.querySelector('main'));
  const nav = /** @type {HTMLElement} */ (doc.querySelector('nav'));
  /** @type {HTMLInputElement} */
  const search = byId(doc, 'search');
  const status = byId(doc, 'status');
  /** @type {HTMLFormElement} */
  const form = byId(doc, 'find-form');
  /** @type {HTMLButtonElement} */
  const previous = byId(doc, 'previous');
  /** @type {HTMLButtonElement} */
  const next = byId(doc, 'next');
  const toggle = byId(doc, 'contents-toggle');
  const tabs = [
    {tab: byId(doc, 'contents-tab'), list: byId(doc, 'contents-list')},
    {tab: byId(doc, 'index-tab'), list: byId(doc, 'index-list')},
  ];

  /** @type {HTMLElement[]} */
  let marks = [];
  let current = -1;
  /** @type {ReturnType<typeof setTimeout>|undefined} */
  let waiting;

  /** @param {boolean} on */
  function enable(on) {
    previous.disabled = !on;
    next.disabled = !on;
  }

  function clearHighlights() {
    /** @type {Set<Node>} */
    const parents = new Set();
    for (const mark of main.querySelectorAll('mark')) {
      const parent = /** @type {Node} */ (mark.parentNode);
      parent.replaceChild(doc.createTextNode(mark.textContent ?? ''), mark);
      parents.add(parent);
    }
    for (const parent of parents) parent.normalize();
    marks = [];
    current = -1;
  }

  /** The text nodes of main that lie in a heading, paragraph, cell, item or caption. */
  function searchable() {
    const walker = doc.createTreeWalker(main, NodeFilter.SHOW_TEXT);
    /** @type {Text[]} */
    const nodes = [];
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const block = node.parentElement?.closest(BLOCKS);
      if (block && main.contains(block)) nodes.push(/** @type {Text} */ (node));
    }
    return nodes;
  }

  /**
   * @param {Text} node
   * @param {Array<[number, number]>} ranges
   */
  function highlight(node, ranges) {
    const text = node.data;
    const pieces = doc.createDocumentFragment();
    let at = 0;
    for (const [from, to] of ranges) {
      if (from > at) pieces.append(text.slice(at, from));
      const mark = doc.createElement('mark');
      mark.textContent = text.slice(from, to);
      pieces.append(mark);
      marks.push(mark);
      at = to;
    }
    if (at < text.length) pieces.append(text.slice(at));
    node.replaceWith(pieces);
  }

  function runSearch() {
    clearTimeout(waiting);
    waiting = undefined;
    clearHighlights();
    enable(false);
    const query = search.value;
    if ([...query.trim()].length < 2) {
      status.textContent = 'Type at least two characters';
      return;
    }
    for (const node of searchable()) {
      const ranges = guideMatchRanges(node.data, query);
      if (ranges.length) highlight(node, ranges);
    }
    if (!marks.length) {
      status.textContent = 'No matches';
      return;
    }
    status.textContent = `${marks.length} matches`;
    enable(true);
    goTo(0);
  }

  /** @param {number} index */
  function goTo(index) {
    if (current >= 0) marks[current]?.removeAttribute('data-current');
    current = index;
    const mark = marks[current];
    mark.setAttribute('data-current', 'true');
    mark.scrollIntoView({block: 'center'});
    status.textContent = `${current + 1} of ${marks.length} matches`;
  }

  /** @param {number} step +1 or -1 */
  function move(step) {
    if (!marks.length) return;
    goTo((current + step + marks.length) % marks.length);
  }

  function backwards() {
    if (waiting !== undefined) runSearch();
    move(-1);
  }

  search.addEventListener('input', () => {
    clearTimeout(waiting);
    waiting = setTimeout(runSearch, TYPING_PAUSE_MS);
  });
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    if (waiting !== undefined) {
      runSearch();
    } else {
      move(1);
    }
  });
  search.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' || !e.shiftKey || e.isComposing) return;
    e.preventDefault();
    backwards();
  });
  previous.addEventListener('click', backwards);
  enable(false);

  function showTopic() {
    let id;
    try {
      id = decodeURIComponent(win.location.hash.slice(1));
    } catch {
      return;
    }
    const target = id ? doc.getElementById(id) : null;
    if (target && main.contains(target)) target.scrollIntoView({block: 'start'});
    for (const link of nav.querySelectorAll('a[href]')) {
      if (/** @type {HTMLAnchorElement} */ (link).hash === win.location.hash) {
        link.setAttribute('aria-current', 'location');
      } else {
        link.removeAttribute('aria-current');
      }
    }
  }
  win.addEventListener('hashchange', showTopic);
  showTopic();

  /** @param {boolean} open */
  function openContents(open) {
    doc.body.classList.toggle('contents-open', open);
    toggle.setAttribute('aria-expanded', String(open));
  }
  toggle.addEventListener(
      'click', () => openContents(!doc.body.classList.contains('contents-open')));
  nav.addEventListener('click', (e) => {
    if (/** @type {Element} */ (e.target).closest('a[href]')) openContents(false);
  });
  /** @param {number} chosen */
  function showTab(chosen) {
    tabs.forEach(({tab, list}, i) => {
      tab.setAttribute('aria-pressed', String(i === chosen));
      list.hidden = i !== chosen;
    });
  }
  tabs.forEach(({tab}, i) => tab.addEventListener('click', () => showTab(i)));
  showTab(0);

  // Escape stays inside the book: it never reaches the application's form
  // behind the frame. Listening last, on the window, leaves the page's own
  // handlers their say first.
  win.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape' || e.isComposing || e.altKey || e.ctrlKey || e.metaKey || e.shiftKey ||
        e.defaultPrevented) {
      return;
    }
    e.preventDefault();
    e.stopPropagation();
    if (e.repeat) return;
    if (e.target === search && search.value !== '') {
      search.value = '';
      clearTimeout(waiting);
      waiting = undefined;
      clearHighlights();
      enable(false);
      status.textContent = '';
    } else if (win.parent !== win) {
      win.parent.postMessage({type: CLOSE_MESSAGE}, win.location.origin);
    }
  });

  if (new URLSearchParams(win.location.search).has('contents')) {
    openContents(true);
    search.focus();
  }
}

if (typeof window !== 'undefined') start(window);
