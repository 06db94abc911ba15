// The controller's named actions: where one part must start another (a
// save opens the report it offers, a key runs a command, the task runner
// exits once a cancelled dialog has gone), it calls the action by its name
// here instead of importing the part that does it. No part fills the
// registry itself: app.mjs provides every action once, as it wires the
// parts, before the page boots. So each part imports only the state and
// the services below it, and none another part.

/**
 * @typedef {import('./app-state.mjs').AppCommand} AppCommand
 * @typedef {import('./app-state.mjs').Context} Context
 * @typedef {import('./app-state.mjs').FunctionWindow} FunctionWindow
 * @typedef {import('./app-state.mjs').Key} Key
 * @typedef {import('./app-state.mjs').Preference} Preference
 * @typedef {import('./app-state.mjs').Row} Row
 * @typedef {import('./app-state.mjs').Wire} Wire
 * @typedef {import('./forms.mjs').InputSnapshot} InputSnapshot
 * @typedef {{text?: string, edited: boolean}} Typed the text of a GET the form does not hold
 *     (the row editor's)
 */

/**
 * @typedef {object} Actions
 *
 * Browsing records:
 * @property {(target: {entity: string, id?: unknown[]|null}, resetOrder?: boolean) =>
 *     Promise<void>} followNavigation shows a file, or a record of it
 * @property {(id: unknown[]|null, source: unknown, mode?: string) => Promise<void>} openRecord
 *     opens a record of the current file in the current order
 * @property {(direction: 'first'|'previous'|'next'|'last') => Promise<void>} navigate moves to
 *     another record of the order
 * @property {() => Promise<void>} refreshNavigation reads where the shown record stands
 * @property {() => Promise<void>} chooseFirstFile shows the schema's first file
 * @property {() => Promise<void>} closeCurrent closes the shown record
 * @property {(draft: string) => Promise<void>} closeDraft
 * @property {(switched: boolean) => Promise<void>} projectFormWindows moves the form's scrolling
 *     windows to their stored offsets
 * @property {(relation: string, index: number) => Promise<void>} openLineRecord shows a row of
 *     a line table in its own file
 * @property {(key: Key) => Promise<void>} setSort
 * @property {(name: string) => Promise<void>} setForm
 * @property {() => Promise<void>} toggleDeleted
 * @property {() => Promise<void>} reopenDropped shows the record again once the server dropped
 *     its draft
 *
 * The entry loop:
 * @property {(result: Wire, options?: {deferQuestion?: boolean, autoCard?: boolean,
 *     snapshot?: InputSnapshot|null, restoreHelp?: any}) => Promise<void>} acceptEntry installs
 *     an entry answer and carries on with what it asks for
 * @property {(wire: Wire) => void} install installs an entry answer as a whole
 * @property {(snapshot: InputSnapshot|null) => Promise<void>} reread
 * @property {(action: string, extra?: Record<string, unknown>) => Promise<void>} transition a
 *     step of the record's READ
 * @property {(action: string, extra?: Record<string, unknown>,
 *     options?: {autoCard?: boolean}) => Promise<void>} transitionLine a step of the row's READ
 * @property {(action: string, extra?: Record<string, unknown>) => Promise<void>}
 *     fieldTransition a step at the active GET
 * @property {(fresh: boolean) => Promise<void>} beginEdit
 * @property {() => Promise<void>} cancelEdit
 * @property {(delta: number) => Promise<void>} changePage
 * @property {(relation: string, index: number, direction: number, field?: string) =>
 *     Promise<void>} beginLine
 * @property {(relation: string, index: number) => Promise<void>} removeLine
 * @property {(relation: string, index: number) => Promise<void>} selectCard
 * @property {(name: string, motion: string, position: number) => Promise<void>} scrollWindow
 * @property {(name: string, target?: string) => Promise<void>} formAction a layout button
 * @property {(field: string, row: boolean, wanted: boolean) => Promise<void>} toggleField
 *
 * Commands and saves:
 * @property {(command: string) => Promise<unknown>} dispatch runs a command when it is
 *     available
 * @property {(action: AppCommand) => Promise<void>} runApplicationCommand
 * @property {(mode: string) => Promise<void>} postDisplay the application's callback after a
 *     display
 * @property {() => Promise<void>} refreshActions reads the shown record's application commands
 * @property {() => Promise<void>} saveReady the save once the READ ended with Save confirmed
 * @property {() => void} about
 *
 * Logical sessions:
 * @property {(context: Context) => Promise<void>} adoptSession
 * @property {(options?: {create?: boolean, lookup?: object, help?: object, typed?: Typed}) =>
 *     Promise<Context>} prepareSession parks the shown form and opens a child frame
 * @property {() => Promise<void>} saveSessionView records the view for a reload
 * @property {() => Promise<unknown>} exit
 *
 * Search and Help:
 * @property {() => Promise<void>} searchAndDisplay
 * @property {(restore?: any, pending?: boolean) => Promise<void>} help the active field's Help
 * @property {() => void} openHelp the written Help at the current place
 *
 * Windows over the record:
 * @property {(status?: any, typed?: Typed|null) => Promise<any>} openNotes
 * @property {(spec: FunctionWindow, row: Row|null) => Promise<any>} showWindow runs a window's
 *     module; answers what it returns
 * @property {(spec: FunctionWindow) => Promise<unknown>} openFunctionWindow
 * @property {(name: string) => Promise<void>} windowOfRead the window the READ asks for
 *
 * Reports:
 * @property {(outcome: {pending?: boolean, cancelled?: boolean}|null) => Promise<void>}
 *     afterReport
 * @property {(data: any) => Promise<void>} offerReport the report a save offers
 * @property {(anchor: HTMLElement, side: 'right'|'below', toggle: boolean) => Promise<void>}
 *     openReportMenu
 * @property {() => Promise<void>} printCurrent
 * @property {() => HTMLElement} reportView the list report shown in the work area
 *
 * The application's items, boot and keys:
 * @property {(file: import('./host-file.mjs').HostFile, command: string) => Promise<unknown>}
 *     hostCommand runs a command on the shown host file
 * @property {(item: Preference) => Promise<unknown>} runUtility
 * @property {() => Promise<unknown>} changeDate
 * @property {() => Promise<void>} readCatalogue reads the schema and the report catalogue
 * @property {() => void} installKeyMap
 *
 * The drawing the task runner asks for as the busy state changes:
 * @property {() => void} paintCommands enables the command controls by the availability table
 * @property {() => void} renderPalette
 */

/** The actions by name, empty until app.mjs provides them. */
export const actions = /** @type {Actions} */ ({});

/**
 * Provides every action; app.mjs calls it once as it wires the parts.
 * @param {Actions} all
 */
export function provide(all) {
  Object.assign(actions, all);
}
