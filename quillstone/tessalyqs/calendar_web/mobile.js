// The phone agenda of the calendar window: one day of the board as large
// rows, slot buttons in the classic calendar, or a start-time chooser, the
// crew's unavailable hours, the day's notes and its bookings on a time grid.

/**
 * @param {any} board @param {any} options @param {any} point
 * @param {boolean} editing
 * @returns {HTMLElement}
 */
function mobileCalendar(board, options, point, editing) {
  const o = calendarBoardOptions(board, options);
  const day = board.from;
  const root = el('div', {class: 'qs-agenda'});
  const events = (board.events || []).filter((/** @type {any} */ e) => e.date === day ||
      calendarEventVisible(e, {from: day, days: 1}, 0, 24));
  if (o.mode === 'slots') {
    const slots = (board.config && board.config.slots) || [];
    const labels = slots.map((/** @type {any} */ s) => s.label);
    const mine = events.filter((/** @type {any} */ e) => e.date === day && !e.voided);
    for (let index = 0; index <= slots.length; index++) {
      const review = index === slots.length;
      const label = review ? 'Other / review' : slots[index].label;
      const inSlot = mine.filter((/** @type {any} */ e) => review ? !labels.includes(e.slot) :
          labels.indexOf(e.slot) === index);
      const s = calendarClassicSummary(inSlot, board.routes, o.route);
      const figure = o.route ? `${s.current} on crew · ${s.total} total` : `${s.total} bookings`;
      const details = () => calendarClassicDetails(day, label, inSlot, o.route, o.onOpen);
      const bookable = o.bookable && !review;
      const pressed = bookable && point && point.date === day && point.slot === index &&
          (!o.route || calendarSameRoute(point.route, o.route));
      root.append(el('div', {class: 'qs-agenda-row'},
          button(`${label} · ${figure}`, calendarAction(() => bookable ? o.onPick({date: day,
            route: o.route, mode: 'slot', slot: index, start: slots[index].start}) : details()),
          'secondary', {'aria-pressed': pressed ? 'true' : null}),
          bookable ? button('Jobs', calendarAction(details)) : null));
    }
    return root;
  }
  if (o.bookable && !editing) {
    const preset = point && point.date === day && point.start ? point.start :
        calendarClock(o.start * 60);
    const input = /** @type {HTMLInputElement} */ (el('input', {type: 'time',
      'aria-label': 'Proposed start', value: preset}));
    root.append(el('label', {class: 'qs-agenda-choose'}, 'Proposed start', input,
        button('Choose time', calendarAction(() => {
          if (!input.value) return;
          o.onPick({date: day, start: input.value, route: o.route || (point && point.route) || '',
            mode: 'exact'});
        }), 'primary')));
  }
  if (o.route) {
    const route = (board.routes || []).find((/** @type {any} */ r) =>
      calendarSameRoute(r.name, o.route));
    for (const range of calendarUnavailableRanges(route, day, 0, 1440)) {
      root.append(el('p', {class: 'qs-agenda-closed'},
          `Outside crew hours · ${calendarClock(range.start)} – ${calendarClock(range.end)}`));
    }
  }
  const notes = (board.notes || []).filter((/** @type {any} */ n) => n.date === day &&
      (!o.route || !n.route || calendarSameRoute(n.route, o.route) ||
          String(n.route).toLowerCase() === 'global!'));
  for (const note of notes) root.append(el('p', {class: 'qs-notes'}, note.text));
  const bookings = events.filter((/** @type {any} */ e) => !o.route ||
      calendarSameRoute(e.route, o.route))
      .sort((/** @type {any} */ a, /** @type {any} */ b) => a.date.localeCompare(b.date) ||
          a.start_minute - b.start_minute);
  for (const event of bookings) {
    const time = event.timed ? `${event.start} – ${calendarPoint(event.date,
        event.start_minute + event.minutes).start}` : event.slot || 'Check time';
    const line = [event.date !== day ? calendarShown(event.date) : '', time, event.route]
        .filter(Boolean)
        .join(' · ');
    root.append(el('button', {type: 'button', class: `qs-agenda-event${event.draft ? ' draft' :
      ''}`, onclick: calendarAction(() => o.onOpen(event))}, el('div', {}, line),
    el('div', {}, calendarEventTitle(event))));
  }
  if (!bookings.length) root.append(el('p', {class: 'qs-board-empty'}, 'No bookings for this day.'));
  return root;
}
