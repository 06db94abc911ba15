// The "Scheduling" dialog of the calendar window: its controls, the
// requests it sends through the shell's load function, the small dialogs
// that reschedule, inspect, add routes and remove calendars, and the value
// it gives back when it closes (a pick, a navigation or null).

const calendarNarrow = '(max-width:779px), (pointer:coarse) and (max-width:1024px)';

const calendarDialogCSS = `
.qs-calendar { width: 1140px; max-width: 94vw; max-height: 90vh; padding: 0; }
.qs-calendar .qs-calendar-body { padding: 8px 12px; }
.qs-calendar .qs-controls { display: flex; flex-wrap: wrap; gap: 6px; align-items: end; }
.qs-calendar .qs-status { min-height: 1.4em; }
.qs-calendar .qs-calendar-footer { position: sticky; bottom: 0; background: #fff;
  display: flex; gap: 8px; align-items: center; padding: 6px 12px; border-top: 1px solid #ccc; }
.qs-calendar-small { max-width: 420px; }
.qs-calendar.phone { width: 100vw; max-width: 100vw; height: 100vh; max-height: 100vh; margin: 0;
  box-sizing: border-box; }
.qs-calendar.phone .qs-controls { display: grid; grid-template-columns: 1fr 1fr; }
.qs-calendar.phone button, .qs-calendar.phone input, .qs-calendar.phone select,
.qs-calendar-small.phone button, .qs-calendar-small.phone input { min-height: 44px; }
@media (max-width: 779px) {
  .qs-details-table thead { display: none; }
  .qs-details-table tr { display: block; border: 1px solid #ccc; margin: 4px 0; }
  .qs-details-table td { display: block; border: 0; }
  .qs-details-table td[data-label]::before { content: attr(data-label); }
}
`;

/**
 * Shows `dialog` modally; on closing it leaves the page and the focus goes
 * back, without scrolling, to the opener when it is still there.
 * @param {HTMLDialogElement} dialog @param {Element | null} opener
 */
function presentModalDialog(dialog, opener) {
  document.body.append(dialog);
  dialog.addEventListener('close', () => {
    dialog.remove();
    const back = /** @type {HTMLElement | null} */ (opener);
    if (back && back.isConnected && back.focus) back.focus({preventScroll: true});
  }, {once: true});
  dialog.showModal();
}

/** @param {any} event @param {any} current */
function calendarMovable(event, current) {
  const id = Number(event.id);
  return Boolean(current && current.can_move) && !calendarReadOnly(event) &&
      Number.isInteger(id) && id > 0 && !(current.candidate && id === Number(current.current_id));
}

/** The navigation request to an order. @param {number} id */
function calendarNavigation(id) {
  return {navigation: {entity: 'ORDERS', id: [String(id)]}};
}

/**
 * The proposal a pick of `point` makes from the reply's candidate.
 * @param {any} candidate @param {any} point @param {string[]} temporary
 */
function calendarPickProposal(candidate, point, temporary) {
  const proposal = {...candidate, ...point, route: point.route || candidate.route, clear: false};
  delete proposal.approval;
  if (!calendarSameRoute(proposal.route, candidate.route)) delete proposal.route_token;
  if (point.mode === 'exact') {
    proposal.best_time = point.start;
    proposal.slot = -1;
  }
  proposal.temporary = temporary.some((name) => calendarSameRoute(name, proposal.route));
  return proposal;
}

/**
 * The proposal as "Review booking" hands it back: the time, the minutes
 * and whether it still follows the estimate.
 * @param {any} proposal @param {any} candidate @param {number} minutes @param {string} start
 */
function calendarReviewedProposal(proposal, candidate, minutes, start) {
  const out = {...proposal, minutes};
  if (out.mode === 'exact') {
    out.start = start;
    out.best_time = start;
  }
  out.use_estimate = minutes === candidate.minutes ? Boolean(candidate.use_estimate) : false;
  return out;
}

/** @param {any} board @param {boolean} classic @param {boolean} compact @param {number} sign */
function calendarPagedFrom(board, classic, compact, sign) {
  return calendarDateShift(board.from, sign * (classic && !compact ? board.days : 1));
}

/**
 * @param {(query: any, signal: AbortSignal) => Promise<any>} load
 * @returns {Promise<any>}
 */
function openCalendar(load) {
  return new Promise((resolve) => {
    const opener = document.activeElement;
    const media = window.matchMedia(calendarNarrow);
    /** @type {any} */
    let current = null;
    /** @type {AbortController | null} */
    let request = null;
    /** @type {any} */
    let proposal = null;
    /** @type {any} */
    let reload = null;
    let selected = '';
    let first = true;
    let grid = false;
    /** @type {string[]} */
    const temporary = [];
    let result = null;

    const dialog = /** @type {HTMLDialogElement} */ (el('dialog', {class: 'qs-calendar',
      'aria-label': 'Scheduling'}));
    // The window opens with the focus on its title: a key still held from
    // the field that opened it must not press a control of the window.
    const heading = el('h2', {tabindex: '-1', autofocus: ''}, 'Calendar');
    const status = el('p', {class: 'qs-status', role: 'status'});
    const area = el('div', {class: 'qs-board-scroll'});
    const summary = el('div', {class: 'qs-pick'});
    const review = button('Review booking', () => finishPick(), 'primary', {hidden: true});
    const startDate = /** @type {HTMLInputElement} */ (el('input', {type: 'date',
      'aria-label': 'Start date', onchange: () => {
        if (!startDate.value) {
          startDate.value = current ? current.board.from : '';
          return;
        }
        refresh(startDate.value);
      }}));
    const routeList = /** @type {HTMLSelectElement} */ (el('select', {'aria-label': 'Calendar',
      onchange: () => {
        selected = routeList.value;
        proposal = null;
        removable();
        draw();
      }}));
    const dayList = /** @type {HTMLSelectElement} */ (el('select', {'aria-label': 'Calendar days',
      onchange: () => refresh(current ? current.board.from : '')},
    el('option', {value: '1'}, 'Day'), el('option', {value: '7'}, 'Week')));
    const layoutSwitch = button('Grid', () => {
      grid = !grid;
      draw();
    });
    const viewDays = /** @type {HTMLInputElement} */ (el('input', {type: 'number', min: '1',
      max: '30', 'aria-label': 'Days'}));
    const viewStart = /** @type {HTMLInputElement} */ (el('input', {type: 'number', min: '0',
      max: '24', 'aria-label': 'Start hour'}));
    const viewHours = /** @type {HTMLInputElement} */ (el('input', {type: 'number', min: '0',
      max: '24', 'aria-label': 'Hours'}));
    const previous = button('Previous', () => page(-1));
    const next = button('Next', () => page(1));
    const addRoute = button('Add route', () => openAddRoute());
    const removeButton = button('Remove calendar', () => openRemove());
    const applyButton = el('button', {type: 'submit', class: 'button secondary'}, 'Apply view');
    const viewForm = el('form', {class: 'qs-view-form', onsubmit: (/** @type {Event} */ e) => {
      e.preventDefault();
      if (current && !request) applyView();
    }}, el('label', {}, 'Days', viewDays), el('label', {}, 'Start hour', viewStart),
    el('label', {}, 'Hours', viewHours), applyButton,
    el('small', {}, 'Saves display defaults for this workspace.'));
    const controls = [previous, startDate, next, routeList, layoutSwitch, dayList, addRoute,
      removeButton, viewDays, viewStart, viewHours, applyButton];
    dialog.append(el('style', {}, boardCSS + calendarDialogCSS),
        el('div', {class: 'qs-calendar-body'}, heading,
            el('div', {class: 'qs-controls'}, previous,
                el('label', {}, 'Start date', startDate), next,
                el('label', {}, 'Calendar', routeList), layoutSwitch,
                el('label', {class: 'qs-days'}, 'Calendar days', dayList), addRoute,
                removeButton, viewForm),
            status, area),
        el('footer', {class: 'qs-calendar-footer'}, summary, review,
            button('Close', () => dialog.close())));
    for (const control of controls) /** @type {any} */ (control).disabled = true;

    const classic = () => Boolean(current && current.mode === 'slots');
    const compact = () => media.matches && !grid;
    const picker = () => Boolean(current && current.candidate);

    /** @param {string} from */
    async function refresh(from) {
      if (request) request.abort();
      const mine = new AbortController();
      request = mine;
      proposal = null;
      status.textContent = 'Loading calendar…';
      area.inert = true;
      for (const control of controls) /** @type {any} */ (control).disabled = true;
      /** @type {any} */
      const query = {};
      if (from) query.from = from;
      if (classic()) query.days = Number(dayList.value);
      let reply;
      try {
        [reply] = await Promise.all([load(query, mine.signal), calendarPicture]);
      } catch (error) {
        if (mine.signal.aborted || request !== mine) return;
        request = null;
        status.textContent = /** @type {Error} */ (error).message;
        area.inert = false;
        for (const control of controls) /** @type {any} */ (control).disabled = !current;
        if (current) startDate.value = current.board.from;
        return;
      }
      if (mine.signal.aborted || request !== mine) return;
      request = null;
      apply(reply);
    }

    /** @param {any} reply */
    function apply(reply) {
      current = reply;
      const slots = reply.mode === 'slots';
      heading.textContent = (slots ? 'Classic calendar' : 'Calendar') +
          (reply.candidate ? ` · ${reply.number || 'New'} · Choose a time` : '');
      startDate.value = reply.board.from;
      dayList.closest('label').hidden = !slots;
      dayList.value = String(reply.view.days === 1 ? 1 : 7);
      viewForm.hidden = slots;
      addRoute.hidden = slots;
      removeButton.hidden = !(slots && reply.can_remove);
      viewDays.value = String(reply.view.days);
      viewStart.value = String(reply.view.start);
      viewHours.value = String(reply.view.hours);
      const routes = [...(reply.board.routes || [])];
      for (const name of temporary) {
        if (!routes.some((r) => calendarSameRoute(r.name, name))) routes.push({name, hours: []});
      }
      const stored = String(reply.route || '').trim();
      if (stored && !routes.some((r) => calendarSameRoute(r.name, stored))) {
        routes.push({name: stored, hours: []});
      }
      reply.board.routes = routes;
      const wanted = first ? stored : selected;
      first = false;
      const match = wanted ? routes.find((r) => calendarSameRoute(r.name, wanted)) : null;
      selected = match ? match.name : '';
      routeList.replaceChildren(el('option', {value: ''}, slots ? 'Consolidated' : 'All calendars'),
          ...routes.map((r) => el('option', {value: r.name, selected: r.name === selected},
              calendarRouteTitle(r))));
      routeList.value = selected;
      area.inert = false;
      for (const control of controls) /** @type {any} */ (control).disabled = false;
      proposal = null;
      removable();
      draw();
      status.textContent = reply.view.issue || '';
    }

    // "Remove calendar" needs a definition of the selected route.
    function removable() {
      removeButton.disabled = !(current.definitions || []).some((/** @type {any} */ row) =>
        selected && calendarSameRoute(row.name, selected));
    }

    /** @param {number} sign */
    function page(sign) {
      if (!current) return;
      refresh(calendarPagedFrom(current.board, classic(), compact(), sign));
    }

    function draw() {
      if (!current) return;
      const phone = media.matches;
      dialog.classList.toggle('phone', phone);
      layoutSwitch.hidden = !phone;
      layoutSwitch.textContent = grid ? 'Agenda' : 'Grid';
      const point = proposal && !proposal.navigation ? proposal : current.candidate;
      const board = {...current.board, events: [...(current.board.events || [])]};
      if (picker() && !classic()) {
        const stored = board.events.find((/** @type {any} */ e) =>
          Number(e.id) === Number(current.current_id) && current.current_id);
        board.events = board.events.filter((/** @type {any} */ e) => e !== stored);
        const start = point ? calendarClockMinute(point.start) : NaN;
        if (point && !point.clear && point.date && start >= 0 && start < 1440) {
          board.events.push({id: -1, draft: true, number: current.number || 'New',
            name: (stored && stored.name) || 'Current draft', kind: (stored && stored.kind) || 'J',
            date: point.date, route: point.route, start: calendarClock(start), start_minute: start,
            minutes: point.minutes, timed: true});
        }
      }
      const scroll = {top: area.scrollTop, left: area.scrollLeft};
      const options = {mode: current.mode, route: selected, start: current.view.start,
        end: current.view.start + current.view.hours, bookable: picker(),
        pressed: classic() && point && (!selected || calendarSameRoute(point.route, selected)) ?
            point : null,
        onPick: (/** @type {any} */ p) => pick(p),
        onOpen: (/** @type {any} */ e) => e.draft ? pick(workingPoint(e)) : inspect(e),
        onModify: (/** @type {any} */ e) => e.draft ? pick(workingPoint(e)) : reschedule(e, null),
        onPropose: (/** @type {any} */ e, /** @type {any} */ change) => e.draft ?
            pick({...change, minutes: change.minutes}) : reschedule(e, change),
        canDrag: (/** @type {any} */ e) => Boolean(e.draft) || calendarMovable(e, current)};
      area.replaceChildren(compact() ? mobileCalendar(board, options, point, Boolean(proposal)) :
          calendarBoardView(board, options));
      area.scrollTop = scroll.top;
      area.scrollLeft = scroll.left;
      drawSummary();
    }

    /** @param {any} event */
    function workingPoint(event) {
      return {date: event.date, start: event.start, route: event.route, mode: 'exact'};
    }

    /** @param {any} point */
    function pick(point) {
      if (!current || !current.candidate) return;
      proposal = calendarPickProposal(current.candidate, point, temporary);
      if (point.minutes) proposal.minutes = point.minutes;
      draw();
    }

    function drawSummary() {
      summary.replaceChildren();
      review.hidden = !proposal || Boolean(proposal.navigation);
      if (!proposal || proposal.navigation) return;
      const slot = proposal.mode === 'slot';
      const slots = (current.board.config && current.board.config.slots) || [];
      const minutes = /** @type {HTMLInputElement} */ (el('input', {type: 'number', min: '1',
        max: slot ? '60480' : '59999', 'aria-label': 'Minutes', value: String(proposal.minutes),
        onchange: () => {
          proposal.minutes = Number(minutes.value);
          draw();
        }}));
      const start = slot ? null : /** @type {HTMLInputElement} */ (el('input', {type: 'time',
        'aria-label': 'Start time', value: proposal.start, onchange: () => {
          if (start && start.value) proposal.start = start.value;
          draw();
        }}));
      summary.append(el('span', {}, [current.number || 'New', proposal.route,
        calendarShown(proposal.date)].join(' · ')),
      slot ? el('span', {}, ` ${(slots[proposal.slot] || {}).label || ''} `) :
          el('label', {}, ' Start time ', start), el('label', {}, ' Minutes ', minutes));
    }

    function finishPick() {
      const minutesInput = /** @type {HTMLInputElement | null} */ (summary.querySelector(
          'input[aria-label="Minutes"]'));
      const startInput = /** @type {HTMLInputElement | null} */ (summary.querySelector(
          'input[aria-label="Start time"]'));
      if ((minutesInput && !minutesInput.reportValidity()) ||
          (startInput && !startInput.reportValidity())) return;
      const minutes = Number(minutesInput ? minutesInput.value : proposal.minutes);
      result = calendarReviewedProposal(proposal, current.candidate, minutes,
          startInput ? startInput.value : proposal.start);
      dialog.close();
    }

    /** @param {any} event */
    function inspect(event) {
      const small = smallDialog('Booking details');
      small.append(el('h3', {}, 'Booking details'), el('p', {}, calendarEventTitle(event)),
          el('p', {}, event.street || ''),
          el('p', {}, [calendarShown(event.date), event.route, event.issue].filter(Boolean)
              .join(' · ')),
          el('footer', {}, !picker() && Number(event.id) > 0 ? button('Select job', () => {
            result = calendarNavigation(Number(event.id));
            small.close();
            dialog.close();
          }) : null, calendarMovable(event, current) ? button('Reschedule', () => {
            small.close();
            reschedule(event, null);
          }) : null, button('Close', () => small.close())));
      showCalendarDialog(small, document.activeElement);
    }

    /** @param {string} label */
    function smallDialog(label) {
      const small = /** @type {HTMLDialogElement} */ (el('dialog', {class: 'qs-calendar-small' +
          (media.matches ? ' phone' : ''), 'aria-label': label}));
      return small;
    }

    /** @param {any} event @param {any} change */
    function reschedule(event, change) {
      if (!calendarMovable(event, current)) {
        inspect(event);
        return;
      }
      const slots = (current.board.config && current.board.config.slots) || [];
      const slotMode = classic();
      const base = change || event;
      let edited = Boolean(change && change.update_estimate);
      /** @type {any} */
      let shown = null;
      let busy = false;
      const small = smallDialog('Reschedule');
      const route = /** @type {HTMLSelectElement} */ (el('select', {'aria-label': 'Crew / route'},
          (current.board.routes || []).map((/** @type {any} */ r) => el('option', {value: r.name,
            selected: calendarSameRoute(r.name, base.route)}, calendarRouteTitle(r)))));
      const date = /** @type {HTMLInputElement} */ (el('input', {type: 'date', required: '',
        'aria-label': 'Booking date', value: base.date}));
      const slotIndex = slots.findIndex((/** @type {any} */ s) => s.label === event.slot);
      const time = slotMode ? /** @type {HTMLSelectElement} */ (el('select', {'aria-label':
        'Time slot'}, slots.map((/** @type {any} */ s, /** @type {number} */ i) => el('option',
          {value: String(i), selected: i === slotIndex}, s.label)))) :
          /** @type {HTMLInputElement} */ (el('input', {type: 'time', required: '',
            'aria-label': 'Start time', value: base.start || ''}));
      const minutes = /** @type {HTMLInputElement} */ (el('input', {type: 'number', min: '1',
        max: slotMode ? '60480' : '59999', required: '', 'aria-label': 'Minutes',
        value: String(base.minutes)}));
      const message = el('p', {class: 'qs-message', role: 'alert'});
      const submit = el('button', {type: 'submit', class: 'button primary'}, 'Review booking');
      const cancel = button('Cancel', () => {
        if (!busy) small.close();
      });
      const fields = [route, date, time, minutes, submit, cancel];
      const reset = () => {
        shown = null;
        submit.textContent = 'Review booking';
      };
      for (const field of [route, date, time]) field.addEventListener('input', reset);
      minutes.addEventListener('input', () => {
        edited = true;
        reset();
      });
      small.addEventListener('cancel', (e) => {
        if (busy) e.preventDefault();
      });
      const form = el('form', {onsubmit: async (/** @type {Event} */ e) => {
        e.preventDefault();
        const count = Number(minutes.value);
        const candidate = {date: date.value, route: route.value, mode: slotMode ? 'slot' : 'exact',
          slot: slotMode ? Number(time.value) : -1, start: slotMode ? '' : time.value,
          minutes: count, use_estimate: !slotMode && !edited,
          config_version: (current.board.config || {}).version || 0};
        if (shown && shown.warnings && shown.warnings.length) {
          /** @type {any} */ (candidate).approval = shown.fingerprint;
        }
        /** @type {any} */
        const move = {id: event.id, version: event.version, candidate,
          keepDuration: slotMode && !edited,
          temporary: temporary.some((name) => calendarSameRoute(name, route.value))};
        if (shown) move.review = shown.fingerprint;
        busy = true;
        for (const field of fields) /** @type {any} */ (field).disabled = true;
        let reply;
        try {
          reply = await load({move}, new AbortController().signal);
        } catch (error) {
          reply = {problem: /** @type {Error} */ (error).message};
        }
        busy = false;
        for (const field of fields) /** @type {any} */ (field).disabled = false;
        if (reply.problem) {
          reset();
          message.textContent = reply.problem;
          return;
        }
        if (!shown) {
          shown = reply;
          message.textContent = [calendarEventTitle(reply.event),
            ...(reply.warnings || []).map((/** @type {any} */ w) => w.message)].join('\n');
          const warned = (reply.warnings || []).length > 0;
          submit.textContent = warned ? 'Book anyway' : 'Save booking';
          if (warned) cancel.focus();
          return;
        }
        small.close();
        if (Number(event.id) === Number(current.current_id)) {
          reload = calendarNavigation(Number(event.id));
        }
        selected = route.value;
        refresh(date.value);
      }}, el('label', {}, 'Crew / route', route), el('label', {}, 'Booking date', date),
      el('label', {}, slotMode ? 'Time slot' : 'Start time', time),
      el('label', {}, 'Minutes', minutes),
      slotMode ? null : el('p', {}, 'The confirmed duration updates the Order time estimate.'),
      el('p', {}, 'Saving updates this booking immediately.'), message,
      el('footer', {}, cancel, submit));
      small.append(el('h3', {}, `Reschedule ${event.number}`), el('p', {}, event.name || ''),
          form);
      showCalendarDialog(small, document.activeElement);
    }

    function openAddRoute() {
      const small = smallDialog('Add route');
      const name = /** @type {HTMLInputElement} */ (el('input', {maxlength: '8', required: '',
        autocomplete: 'off', 'aria-label': 'Route name'}));
      const always = /** @type {HTMLInputElement} */ (el('input', {type: 'checkbox',
        checked: Boolean(current.can_add_route), disabled: !current.can_add_route}));
      const alert = el('p', {class: 'qs-message', role: 'alert'});
      let busy = false;
      small.addEventListener('cancel', (e) => {
        if (busy) e.preventDefault();
      });
      const add = el('button', {type: 'submit', class: 'button primary'}, 'Add');
      small.append(el('h3', {}, 'Add route'), el('form', {onsubmit: async (/** @type {Event} */ e) => {
        e.preventDefault();
        const action = always.checked ? 'route' : 'temporary';
        busy = true;
        /** @type {any} */ (add).disabled = true;
        let reply;
        try {
          reply = await load({action, name: name.value, confirmed: false},
              new AbortController().signal);
        } catch (error) {
          reply = {problem: /** @type {Error} */ (error).message};
        }
        busy = false;
        /** @type {any} */ (add).disabled = false;
        if (reply.problem) {
          alert.textContent = reply.problem;
          return;
        }
        const index = temporary.findIndex((n) => calendarSameRoute(n, reply.name));
        if (action === 'temporary' && index < 0) temporary.push(reply.name);
        if (action === 'route' && index >= 0) temporary.splice(index, 1);
        selected = reply.name;
        small.close();
        refresh(startDate.value);
      }}, el('label', {}, 'Route name', name), el('label', {}, always, ' Always available'),
      el('p', {}, 'Always available saves the route immediately, even if you cancel the Order. ' +
          'Otherwise it is temporary.'), alert,
      el('footer', {}, button('Cancel', () => {
        if (!busy) small.close();
      }), add)));
      showCalendarDialog(small, document.activeElement);
    }

    function openRemove() {
      const row = (current.definitions || []).find((/** @type {any} */ r) =>
        calendarSameRoute(r.name, selected));
      if (!row) return;
      const small = smallDialog('Remove calendar?');
      const alert = el('p', {class: 'qs-message', role: 'alert'});
      small.append(el('h3', {}, 'Remove calendar?'),
          el('p', {}, 'Mark the ', row.name, ' calendar opened ',
              row.date ? calendarShown(row.date) : 'without a date',
              ' as deleted? Orders, routes and other dates stay unchanged.'), alert,
          el('footer', {}, button('Cancel', () => small.close()), button('Remove', async () => {
            let reply;
            try {
              reply = await load({action: 'remove', name: '', delete: row, confirmed: true},
                  new AbortController().signal);
            } catch (error) {
              reply = {problem: /** @type {Error} */ (error).message};
            }
            if (reply.problem) {
              alert.textContent = reply.problem;
              return;
            }
            small.close();
            refresh(current.board.from);
          }, 'primary')));
      showCalendarDialog(small, document.activeElement);
    }

    async function applyView() {
      let reply;
      try {
        reply = await load({action: 'view', view: {version: current.view.version,
          days: Number(viewDays.value), start: Number(viewStart.value),
          hours: Number(viewHours.value)}}, new AbortController().signal);
      } catch (error) {
        reply = {problem: /** @type {Error} */ (error).message};
      }
      if (reply.problem) {
        status.textContent = reply.problem;
        return;
      }
      refresh(current.board.from);
    }

    const relayout = () => draw();
    media.addEventListener('change', relayout);
    dialog.addEventListener('close', () => {
      media.removeEventListener('change', relayout);
      if (request) request.abort();
      resolve(result || reload || null);
    });
    presentModalDialog(dialog, opener);
    refresh('');
  });
}

// Settles once the window knows how the user reads dates.
/** @type {Promise<void>} */
let calendarPicture = Promise.resolve();

/**
 * The window's entry point: a navigation comes back as it is, a pick as
 * the draft action's two text arguments, anything else as null.
 * @param {(query: any, signal: AbortSignal) => Promise<any>} load
 */
export default async function calendarWindow(load) {
  // The shell's own module, beside the window's under /assets/; a page
  // without the shell keeps the stored form.
  calendarPicture = import('../picture.mjs').then(({shownDate}) => {
    calendarShown = (date) => shownDate(date);
  }, () => {});
  const outcome = await openCalendar(load);
  if (!outcome) return null;
  if (outcome.navigation) return outcome;
  return {pick: JSON.stringify(outcome), temporary: outcome.temporary ? 'true' : 'false'};
}
