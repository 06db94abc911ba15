// The calendar board: the classic slot table and the time grid drawn from
// the board JSON of the window reply, with the clicks, drags and keys that
// become picks and booking proposals. It sends nothing itself; the window
// dialog hands it its callbacks. Dates are YYYY-MM-DD texts computed in
// UTC, so the browser's own zone never moves one.

const calendarPixelsPerMinute = 0.8;
const calendarLaneWidth = 145;
const calendarAxisWidth = 52;
const calendarCardMinHeight = 24;
const calendarWeekdays = ['MON', 'TUE', 'WED', 'THU', 'FRI', 'SAT', 'SUN'];

// How a date reads to the user: the window sets it from the shell's date
// picture when it opens; the YYYY-MM-DD text until then.
/** @type {(date: string) => string} */
let calendarShown = (date) => date;

/** @param {string} date @returns {number} minutes since 1970-01-01 00:00 UTC */
function calendarDateMinutes(date) {
  const [y, m, d] = String(date).split('-').map(Number);
  return Date.UTC(y, m - 1, d) / 60000;
}

/** @param {string} date @param {number} days @returns {string} */
function calendarDateShift(date, days) {
  const [y, m, d] = String(date).split('-').map(Number);
  const at = new Date(Date.UTC(y, m - 1, d, 12) + days * 86400000);
  return at.toISOString().slice(0, 10);
}

/** @param {number} minute @returns {string} */
function calendarClock(minute) {
  const h = Math.floor(minute / 60);
  const m = minute - h * 60;
  return `${String(h).padStart(2, '0')}:${String(m).padStart(2, '0')}`;
}

/** @param {string} text @returns {number} the minute of "HH:MM", or NaN */
function calendarClockMinute(text) {
  const match = /^(\d{1,2}):(\d{2})$/.exec(String(text || '').trim());
  if (!match) return NaN;
  const h = Number(match[1]);
  const m = Number(match[2]);
  return h > 24 || m > 59 ? NaN : h * 60 + m;
}

/** @param {string} date @param {number} minutes @returns {{date: string, start: string}} */
function calendarPoint(date, minutes) {
  const day = Math.floor(minutes / 1440);
  return {date: calendarDateShift(date, day), start: calendarClock(minutes - day * 1440)};
}

/** @param {string} a @param {string} b */
function calendarSameRoute(a, b) {
  return String(a || '').trim().toUpperCase() === String(b || '').trim().toUpperCase();
}

/** @param {any} event */
function calendarReadOnly(event) {
  return Boolean(event.posted || event.voided);
}

/** @param {any} event @returns {string} */
function calendarStatusWord(event) {
  if (event.voided) return 'Voided';
  if (event.posted) return 'Invoiced';
  return '';
}

/** @param {any} event */
function calendarCurrentOrder(event) {
  return Boolean(event.parent_draft || event.parent_saved);
}

/** @param {any} event */
function calendarKind(event) {
  return String(event.kind || '').trim().toUpperCase();
}

/** @param {any} event */
function calendarOpenEvent(event) {
  const kind = calendarKind(event);
  // A job invoiced before its work date still holds its slot; only a
  // voided one gives it up. A job whose slot no label names ("*****", or
  // none) counts in the review row.
  return !event.voided && !calendarCurrentOrder(event) &&
      (kind === '' || kind === 'J' || kind === 'E' || kind === 'R');
}

/** @param {any} event @returns {number} */
function calendarEventStart(event) {
  return calendarDateMinutes(event.date) + Number(event.start_minute || 0);
}

/** @param {any} event @param {any} board @param {number} start @param {number} end */
function calendarEventVisible(event, board, start, end) {
  if (!event.timed || end <= start) return false;
  const from = calendarEventStart(event);
  const to = from + Number(event.minutes || 0);
  for (let day = 0; day < board.days; day++) {
    const base = calendarDateMinutes(calendarDateShift(board.from, day));
    if (from < base + end * 60 && to > base + start * 60) return true;
  }
  return false;
}

/** @param {any} board @param {number} start @param {number} end @param {string} mode */
function calendarRelevantEvents(board, start, end, mode) {
  const last = calendarDateShift(board.from, board.days);
  return (board.events || []).filter((/** @type {any} */ event) => {
    if (mode === 'slots' && event.voided) return false;
    return (event.date >= board.from && event.date < last) ||
        calendarEventVisible(event, board, start, end);
  });
}

/**
 * The route's unavailable minutes within [start, end) of `day`, counted
 * from that day's 00:00; the range may run into later days.
 * @param {any} route @param {string} day @param {number} start @param {number} end
 * @returns {Array<{start: number, end: number}>}
 */
function calendarUnavailableRanges(route, day, start, end) {
  const out = [];
  if (!route || end <= start) return out;
  for (let index = Math.floor(start / 1440); index * 1440 < end; index++) {
    const date = calendarDateShift(day, index);
    const weekday = (new Date(calendarDateMinutes(date) * 60000).getUTCDay() + 6) % 7;
    const hours = (route.hours || [])[weekday];
    const base = index * 1440;
    const from = Math.max(start, base);
    const to = Math.min(end, base + 1440);
    if (!hours || !hours.known) continue;
    if (hours.closed) {
      out.push({start: from, end: to});
      continue;
    }
    const open = base + calendarClockMinute(hours.start);
    const close = base + (hours.end === '24:00' ? 1440 : calendarClockMinute(hours.end));
    out.push({start: from, end: Math.min(to, open)});
    out.push({start: Math.max(from, close), end: to});
  }
  return out.filter((range) => range.end > range.start);
}

/**
 * Columns for the timed events of one lane and day, clipped to [start,
 * end) minutes from the day's 00:00.
 * @param {any[]} events @param {string} day @param {number} start @param {number} end
 */
function calendarPlacements(events, day, start, end) {
  const base = calendarDateMinutes(day);
  const items = [];
  for (const event of events) {
    if (!event.timed) continue;
    const from = calendarEventStart(event) - base;
    const to = from + Number(event.minutes || 0);
    if (!(from < end && to > start)) continue;
    items.push({event, start: Math.max(from, start), end: Math.min(to, end), realEnd: to,
      column: 0, columns: 1});
  }
  items.sort((a, b) => a.start - b.start || a.end - b.end || a.event.id - b.event.id);
  /** @type {any[]} */
  let cluster = [];
  let running = -Infinity;
  const close = () => {
    /** @type {number[]} */
    const ends = [];
    for (const item of cluster) {
      let column = ends.findIndex((last) => last <= item.start);
      if (column < 0) {
        column = ends.length;
        ends.push(item.end);
      } else {
        ends[column] = item.end;
      }
      item.column = column;
    }
    for (const item of cluster) item.columns = ends.length;
    cluster = [];
  };
  for (const item of items) {
    if (item.start >= running) {
      close();
      running = item.end;
    } else {
      running = Math.max(running, item.end);
    }
    cluster.push(item);
  }
  close();
  return items;
}

/** @param {any[]} events @returns {string} */
function calendarCounts(events) {
  const counts = {Jobs: 0, Estimates: 0, Redos: 0, Invoiced: 0, Voided: 0};
  for (const event of events) {
    if (calendarCurrentOrder(event)) continue;
    const kind = calendarKind(event);
    if (!calendarReadOnly(event)) {
      if (kind === '' || kind === 'J') counts.Jobs++;
      if (kind === 'E') counts.Estimates++;
      if (kind === 'R') counts.Redos++;
    }
    if (event.posted && !event.voided) counts.Invoiced++;
    if (event.voided) counts.Voided++;
  }
  return Object.entries(counts).filter(([, n]) => n > 0).map(([word, n]) => `${n} ${word}`)
      .join(' · ');
}

/** @param {any[]} events @param {any[]} routes @param {string} selected */
function calendarClassicSummary(events, routes, selected) {
  const open = events.filter(calendarOpenEvent);
  const summary = {total: open.length, current: 0, jobs: 0, estimates: 0, redos: 0, symbols: ''};
  /** @type {Map<string, number>} */
  const symbols = new Map();
  for (const event of open) {
    if (!selected || calendarSameRoute(event.route, selected)) summary.current++;
    const kind = calendarKind(event);
    let symbol;
    if (kind === 'E') {
      summary.estimates++;
      symbol = 'e';
    } else if (kind === 'R') {
      summary.redos++;
      symbol = 'r';
    } else {
      summary.jobs++;
      const route = (routes || []).find((r) => calendarSameRoute(r.name, event.route));
      symbol = route && route.symbol ? route.symbol : '?';
    }
    symbols.set(symbol, (symbols.get(symbol) || 0) + 1);
  }
  for (const [symbol, count] of symbols) summary.symbols += (count > 1 ? count : '') + symbol;
  return summary;
}

/** @param {any} event @returns {string} */
function calendarEventPrefix(event) {
  if (event.parent_draft && event.parent_saved) return 'Current Order (saved and draft)';
  if (event.parent_draft) return 'Current Order draft';
  if (event.parent_saved) return 'Current Order saved booking';
  return '';
}

/** @param {any} event @returns {string} */
function calendarEventTitle(event) {
  const kind = calendarKind(event);
  const prefix = calendarEventPrefix(event) ||
      (kind === 'E' ? 'Estimate' : kind === 'R' ? 'Redo' : 'Job');
  const parts = [event.number, event.name || 'No name',
    event.start || event.slot || 'Time needs review', `${event.minutes} min`];
  const status = calendarStatusWord(event);
  if (status) parts.push(status);
  return `${prefix} ${parts.join(' · ')}`;
}

/** @param {any} route @returns {string} */
function calendarRouteTitle(route) {
  return route.symbol ? `${route.name} (${route.symbol})` : route.name;
}

/**
 * A click handler that first focuses the clicked control without
 * scrolling.
 * @param {(event: Event) => void} action
 */
function calendarAction(action) {
  return (/** @type {Event} */ event) => {
    const target = /** @type {HTMLElement} */ (event.currentTarget);
    if (target && target.focus) target.focus({preventScroll: true});
    action(event);
  };
}

/** @param {HTMLDialogElement} dialog @param {Element | null} opener */
function showCalendarDialog(dialog, opener) {
  presentModalDialog(dialog, opener);
}

/** @param {string} date @returns {string} the short weekday, month and day */
function calendarShortDate(date) {
  return new Date(calendarDateMinutes(date) * 60000)
      .toLocaleDateString(undefined, {weekday: 'short', month: 'short', day: 'numeric',
        timeZone: 'UTC'});
}

/** @param {any} slot @param {any} config */
function calendarSlotHeader(slot, config) {
  if (config.legacy_groups) return [slot.label];
  return [slot.label, el('small', {}, `${slot.start}–${slot.end}`)];
}

/**
 * The slot details dialog.
 * @param {string} date @param {string} label @param {any[]} events
 * @param {string} route @param {(event: any) => void} onOpen
 */
function calendarClassicDetails(date, label, events, route, onOpen) {
  const opener = document.activeElement;
  /** @type {HTMLDialogElement} */
  const dialog = /** @type {any} */ (el('dialog', {class: 'qs-calendar-details',
    'aria-label': `${calendarShown(date)} · ${label}`}));
  const rows = events.map((event) => {
    const kind = calendarKind(event);
    let type = calendarStatusWord(event) || (kind === 'E' ? 'Estimate' : kind === 'R' ? 'Redo' : 'Job');
    if (calendarCurrentOrder(event)) type += ' · Current Order';
    return el('tr', {class: route && calendarSameRoute(event.route, route) ? 'selected' : null},
        el('td', {'data-label': 'Crew · '}, event.route || 'Unassigned'), el('td', {}, type),
        el('td', {'data-label': '# '}, event.number), el('td', {}, event.name),
        el('td', {}, event.street), el('td', {'data-label': 'Start · '}, event.start || event.slot),
        el('td', {}, `${event.minutes} min`),
        el('td', {}, button('Details', () => {
          dialog.close();
          onOpen(event);
        })));
  });
  dialog.append(
      el('h3', {}, `${calendarShown(date)} · ${label}`),
      el('p', {}, route ? `Selected calendar: ${route}. Other calendars are also listed.` :
          'Consolidated — all calendars.'),
      events.length ? el('table', {class: 'qs-details-table'},
          el('thead', {}, el('tr', {}, ['Calendar', 'Type', 'Job', 'Customer', 'Address', 'Start',
            'Duration', ''].map((h) => el('th', {}, h)))),
          el('tbody', {}, rows)) : el('p', {}, 'No bookings in this time slot.'),
      el('footer', {}, button('Close', () => dialog.close())));
  showCalendarDialog(dialog, opener);
  return dialog;
}

/** @param {any} board @param {any} options */
function calendarBoardOptions(board, options) {
  return {route: '', mode: 'timeline', start: 7, end: 19, onPick: () => {}, onOpen: () => {},
    onModify: null, onPropose: null, canDrag: () => true, bookable: true, ...options};
}

/**
 * @param {any} board @param {any} options
 * @returns {HTMLElement}
 */
function calendarBoardView(board, options) {
  const o = calendarBoardOptions(board, options);
  const root = el('div', {class: 'qs-board'});
  const events = calendarRelevantEvents(board, o.start, o.end, o.mode);
  root.append(o.mode === 'slots' ? calendarSlotTable(board, o, events) :
      calendarTimeGrid(board, o, events));
  if (!events.length) {
    root.append(el('p', {class: 'qs-board-empty'}, o.bookable ?
        'No bookings in this view. Select a time to book a job.' : 'No bookings in this view.'));
  }
  return root;
}

/** @param {any} board @param {any} o @param {any[]} events */
function calendarSlotTable(board, o, events) {
  const config = board.config || {slots: []};
  const slots = config.slots || [];
  const days = [];
  for (let day = 0; day < board.days; day++) days.push(calendarDateShift(board.from, day));
  const wrap = el('div', {class: 'qs-slots'});
  const caption = el('caption', {},
      o.route ? `Calendar: ${o.route}` : 'Consolidated — all calendars',
      el('small', {}, 'Counts: (all calendars) selected calendar. Symbols: all calendars · ' +
          'e estimate · r redo · ? missing symbol. ' + (o.bookable ?
          'Select a slot to book; … lists its jobs.' : 'Select a slot for details.')));
  const head = el('tr', {}, el('th', {}, 'Time slot'), days.map((date) => {
    const mine = events.filter((e) => e.date === date);
    const s = calendarClassicSummary(mine, board.routes, o.route);
    const current = mine.filter((e) => calendarOpenEvent(e) &&
        (!o.route || calendarSameRoute(e.route, o.route)) && calendarKind(e) !== 'E' &&
        calendarKind(e) !== 'R').length;
    return el('th', {title: 'Daily totals: (all-calendar jobs) selected-calendar jobs, ' +
        'estimates and redos; +e estimates and +r redos across all calendars.'},
    el('div', {}, calendarShortDate(date)), el('div', {class: 'qs-figure'}, `(${s.jobs}) ${current}`),
    el('div', {class: 'qs-figure'}, `+${s.estimates}e +${s.redos}r`));
  }));
  const rows = [];
  const labels = slots.map((/** @type {any} */ slot) => slot.label);
  for (let index = 0; index <= slots.length; index++) {
    const slot = slots[index];
    const review = index === slots.length;
    const label = review ? 'Other / review' : slot.label;
    const cells = days.map((date) => {
      const mine = events.filter((e) => e.date === date &&
          (review ? !labels.includes(e.slot) : labels.indexOf(e.slot) === index));
      const s = calendarClassicSummary(mine, board.routes, o.route);
      const title = [calendarShown(date), label, `${s.total} across all calendars`,
        `${s.current} in ${o.route || 'all calendars'}`, s.symbols || 'no symbols'].join(' · ');
      const bookable = o.bookable && !review;
      const details = () => calendarClassicDetails(date, label, mine, o.route, o.onOpen);
      const pressed = o.pressed && o.pressed.date === date && o.pressed.slot === index;
      const cell = el('button', {type: 'button', class: 'qs-slot-cell', title,
        'aria-label': `${title} · ${bookable ? 'Select arrival window' : 'View details'}`,
        'aria-pressed': pressed ? 'true' : null,
        onclick: calendarAction(() => bookable ? o.onPick({date, route: o.route, mode: 'slot',
          slot: index, start: slot.start}) : details())},
      el('span', {class: 'qs-figure'}, `(${s.total}) ${s.current}`),
      el('span', {class: 'qs-symbols'}, s.symbols || '\u00a0'));
      return el('td', {}, cell, bookable ? el('button', {type: 'button', class: 'qs-slot-more',
        title: 'View jobs in this slot', 'aria-label': 'View jobs in this slot',
        onclick: calendarAction(details)}, '…') : null);
    });
    rows.push(el('tr', {}, el('th', {}, review ? [label] : calendarSlotHeader(slot, config)),
        cells));
  }
  wrap.append(el('table', {class: 'qs-slot-table'}, caption, el('thead', {}, head),
      el('tbody', {}, rows)));
  const legend = (board.routes || []).filter((/** @type {any} */ r) => r.symbol)
      .map((/** @type {any} */ r) => `${r.symbol} = ${r.name}`).join(' · ');
  if (legend) wrap.append(el('p', {class: 'qs-legend'}, legend));
  return wrap;
}

/** @param {any} board @param {any} o @param {any[]} events */
function calendarTimeGrid(board, o, events) {
  if (o.end <= o.start) {
    return el('p', {class: 'qs-board-empty'},
        'Hours is 0. Set Hours and apply the view to show the time grid.');
  }
  const shown = o.route ? events.filter((e) => e.route === o.route) : events;
  const routes = o.route ?
      (board.routes || []).filter((/** @type {any} */ r) => r.name === o.route) :
      (board.routes || []);
  /** @type {any[]} */
  const lanes = [];
  for (let day = 0; day < board.days; day++) {
    const date = calendarDateShift(board.from, day);
    if (routes.length) {
      for (const route of routes) lanes.push({date, route});
    } else if (o.route) {
      lanes.push({date, route: {name: o.route, hours: []}});
    } else {
      lanes.push({date, route: null});
    }
  }
  const height = (o.end - o.start) * 60 * calendarPixelsPerMinute;
  const grid = el('div', {class: 'qs-grid', style: `min-width:${calendarAxisWidth +
      calendarLaneWidth * lanes.length}px`});
  const axis = el('div', {class: 'qs-axis', style: `height:${height}px`});
  for (let hour = o.start; hour < o.end; hour++) {
    axis.append(el('div', {class: 'qs-hour', style: `top:${(hour - o.start) * 48}px`},
        calendarClock((hour % 24) * 60) + (hour >= 24 ? ' (+1d)' : '')));
  }
  const header = el('div', {class: 'qs-lane-headers'}, el('div', {class: 'qs-axis-head'}));
  const body = el('div', {class: 'qs-lanes'}, axis);
  const drawnIds = new Set();
  for (const lane of lanes) {
    const name = lane.route ? lane.route.name : '';
    const mine = shown.filter((e) => !lane.route || e.route === name);
    const visible = mine.filter((e) => calendarEventVisible(e, {from: lane.date, days: 1},
        o.start, o.end));
    header.append(el('div', {class: 'qs-lane-head'}, el('div', {}, calendarShortDate(lane.date)),
        el('div', {class: 'qs-lane-route'}, lane.route ? calendarRouteTitle(lane.route) :
            'No crews / routes'),
        el('div', {class: 'qs-lane-counts'}, calendarCounts(visible))));
    const column = el('div', {class: 'qs-lane', style: `height:${height}px`,
      'data-date': lane.date, 'data-route': name});
    if (o.bookable) {
      for (let minute = o.start * 60; minute < o.end * 60; minute += 30) {
        const point = calendarPoint(lane.date, minute);
        column.append(el('button', {type: 'button', class: 'qs-book',
          style: `top:${(minute - o.start * 60) * calendarPixelsPerMinute}px`,
          'aria-label': `Book ${calendarShown(point.date)} ${name} ${point.start}`
              .replace(/\s+/g, ' '),
          onclick: calendarAction(() => o.onPick({date: point.date, start: point.start,
            route: name, mode: 'exact'}))}));
      }
    }
    if (lane.route) {
      for (const range of calendarUnavailableRanges(lane.route, lane.date, o.start * 60,
          o.end * 60)) {
        column.append(el('div', {class: 'qs-unavailable', style: `top:${(range.start -
            o.start * 60) * calendarPixelsPerMinute}px;height:${(range.end - range.start) *
            calendarPixelsPerMinute}px`}));
      }
    }
    for (const item of calendarPlacements(mine, lane.date, o.start * 60, o.end * 60)) {
      drawnIds.add(item.event);
      column.append(calendarCard(item, lane, o));
    }
    const notes = (board.notes || []).filter((/** @type {any} */ n) => n.date === lane.date &&
        (!lane.route || !n.route || n.route === name || String(n.route).toLowerCase() ===
            'global!'));
    if (notes.length) {
      column.append(el('div', {class: 'qs-notes'},
          `Notes: ${notes.map((/** @type {any} */ n) => n.text).join(' · ')}`));
    }
    body.append(column);
  }
  grid.append(header, body);
  const outside = shown.filter((e) => !drawnIds.has(e));
  const wrap = el('div', {class: 'qs-timeline'}, grid);
  if (outside.length) {
    wrap.append(el('div', {class: 'qs-outside'},
        el('h4', {}, 'Outside displayed hours / time needs review'),
        outside.map((event) => el('button', {type: 'button', class: 'button secondary',
          onclick: calendarAction(() => o.onOpen(event))}, calendarEventTitle(event)))));
  }
  return wrap;
}

/** @param {any} item @param {any} lane @param {any} o */
function calendarCard(item, lane, o) {
  const event = item.event;
  const kind = calendarKind(event);
  const classes = ['qs-card', kind === 'E' ? 'estimate' : kind === 'R' ? 'redo' : 'job'];
  if (calendarReadOnly(event)) classes.push('readonly');
  if (event.voided) classes.push('voided');
  if (event.draft) classes.push('draft');
  if (calendarCurrentOrder(event)) classes.push('current');
  if (item.columns > 1) classes.push('overlap');
  const top = (item.start - o.start * 60) * calendarPixelsPerMinute;
  const height = Math.max(calendarCardMinHeight, (item.end - item.start) * calendarPixelsPerMinute);
  const prefix = calendarEventPrefix(event);
  const card = el('div', {class: classes.join(' '), tabindex: '0', role: 'button',
    title: calendarEventTitle(event),
    style: `top:${top}px;height:${height}px;left:calc(${item.column / item.columns * 100}% + ` +
        `2px);width:calc(${100 / item.columns}% - 4px)`,
    onclick: () => o.onOpen(event),
    oncontextmenu: o.onModify ? (/** @type {Event} */ e) => {
      e.preventDefault();
      o.onModify(event);
    } : null},
  el('div', {class: 'qs-card-head'}, prefix ? el('span', {}, `${prefix} `) : null,
      el('span', {class: 'qs-card-number'}, event.number), ` · ${event.start || event.slot}`),
  el('div', {}, event.name || event.street || 'No name'),
  el('div', {}, `${event.minutes} min`, calendarStatusWord(event) ?
      ` ${calendarStatusWord(event)}` : ''));
  if (o.canDrag(event) && !calendarReadOnly(event) && o.onPropose) {
    calendarWireGesture(card, item, lane, o);
  }
  return card;
}

/**
 * The change a gesture or key proposes for `event`. A move carries the
 * pointer's displacement from the origin lane's day and minute to the
 * target's; a resize the target as the new end; a key a step of minutes.
 * @param {any} event
 * @param {{kind: string, originDay?: string, originMinute?: number, targetDay?: string,
 *   targetMinute?: number, targetRoute?: string, step?: number}} gesture
 */
function calendarGestureProposal(event, gesture) {
  const snap = (/** @type {number} */ minutes) => Math.floor(minutes / 15 + 0.5) * 15;
  const clamp = (/** @type {number} */ minutes) => Math.min(59999, Math.max(30, minutes));
  const base = calendarEventStart(event);
  if (gesture.kind === 'key') {
    return {date: event.date, route: event.route, start: event.start, mode: 'exact',
      minutes: clamp(Number(event.minutes) + Number(gesture.step)), use_estimate: false,
      update_estimate: true};
  }
  const target = calendarDateMinutes(String(gesture.targetDay)) + Number(gesture.targetMinute);
  if (gesture.kind === 'resize') {
    return {date: event.date, route: event.route, start: event.start, mode: 'exact',
      minutes: clamp(snap(target - base)), use_estimate: false, update_estimate: true};
  }
  const origin = calendarDateMinutes(String(gesture.originDay)) + Number(gesture.originMinute);
  const point = calendarPoint(event.date, Number(event.start_minute || 0) + snap(target - origin));
  return {date: point.date, start: point.start, route: gesture.targetRoute, mode: 'exact',
    minutes: event.minutes};
}

/** @param {HTMLElement} card @param {any} item @param {any} lane @param {any} o */
function calendarWireGesture(card, item, lane, o) {
  const event = item.event;
  let grip = null;
  if (item.realEnd <= o.end * 60) {
    grip = el('div', {class: 'qs-grip', role: 'separator', tabindex: '0',
      'aria-label': `Extend time for ${event.number}`,
      title: 'Drag to extend time; Arrow Up/Down changes by 15 minutes',
      onclick: (/** @type {Event} */ e) => e.stopPropagation(),
      onkeydown: (/** @type {KeyboardEvent} */ e) => {
        if (e.key !== 'ArrowUp' && e.key !== 'ArrowDown') return;
        e.preventDefault();
        o.onPropose(event, calendarGestureProposal(event,
            {kind: 'key', step: e.key === 'ArrowUp' ? -15 : 15}));
      }});
    card.append(grip);
  }
  const minuteAt = (/** @type {HTMLElement} */ column, /** @type {number} */ y) => {
    const top = column.getBoundingClientRect().top;
    const minute = (y - top) / calendarPixelsPerMinute + o.start * 60;
    return Math.min(o.end * 60, Math.max(o.start * 60, minute));
  };
  /** @type {any} */
  let gesture = null;
  let suppress = false;
  card.addEventListener('click', (e) => {
    if (suppress) {
      suppress = false;
      e.stopImmediatePropagation();
    }
  }, true);
  card.addEventListener('pointerdown', (/** @type {PointerEvent} */ e) => {
    if (e.button !== 0) return;
    const column = /** @type {HTMLElement} */ (card.parentElement);
    gesture = {id: e.pointerId, x: e.clientX, y: e.clientY, moved: false,
      resize: grip !== null && e.target === grip, originMinute: minuteAt(column, e.clientY),
      top: card.offsetTop, height: card.offsetHeight};
    try {
      card.setPointerCapture(e.pointerId);
    } catch {
      // A pointer that is already gone cannot be captured; the gesture
      // then ends with its own cancel or release.
    }
  });
  card.addEventListener('pointermove', (/** @type {PointerEvent} */ e) => {
    if (!gesture || e.pointerId !== gesture.id) return;
    const dx = e.clientX - gesture.x;
    const dy = e.clientY - gesture.y;
    if (!gesture.moved && Math.hypot(dx, dy) < 5) return;
    gesture.moved = true;
    card.classList.add('dragging');
    if (gesture.resize) {
      card.style.height = `${Math.max(calendarCardMinHeight, gesture.height + dy)}px`;
    } else {
      card.style.transform = `translate(${dx}px, ${dy}px)`;
    }
    calendarAutoScroll(card, e);
  });
  const finish = (/** @type {PointerEvent} */ e, /** @type {boolean} */ propose) => {
    if (!gesture || e.pointerId !== gesture.id) return;
    const done = gesture;
    gesture = null;
    card.classList.remove('dragging');
    card.style.transform = '';
    card.style.height = `${done.height}px`;
    if (!done.moved) return;
    suppress = true;
    if (!propose) return;
    const board = card.closest('.qs-lanes');
    const target = /** @type {HTMLElement | null} */ ([...(board ? board.querySelectorAll(
        '.qs-lane') : [])].find((column) => {
      const box = column.getBoundingClientRect();
      return e.clientX >= box.left && e.clientX < box.right;
    }) || null);
    if (!target) return;
    const targetMinute = minuteAt(target, e.clientY);
    o.onPropose(event, calendarGestureProposal(event, {kind: done.resize ? 'resize' : 'move',
      originDay: lane.date, originMinute: done.originMinute, targetDay: target.dataset.date,
      targetMinute, targetRoute: target.dataset.route}));
  };
  card.addEventListener('pointerup', (e) => finish(e, true));
  card.addEventListener('pointercancel', (e) => finish(e, false));
  card.addEventListener('lostpointercapture', (e) => finish(e, false));
}

/** @param {HTMLElement} card @param {PointerEvent} e */
function calendarAutoScroll(card, e) {
  const box = /** @type {HTMLElement | null} */ (card.closest('.qs-board-scroll'));
  if (!box) return;
  const r = box.getBoundingClientRect();
  if (e.clientY > r.bottom - 24) box.scrollTop += 12;
  else if (e.clientY < r.top + 90) box.scrollTop -= 12;
  if (e.clientX > r.right - 24) box.scrollLeft += 12;
  else if (e.clientX < r.left + 24) box.scrollLeft -= 12;
}
