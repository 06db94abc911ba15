// The product's browser modules in headless chromium, served with the
// shell's modules by the shell's scripted test server.
import assert from 'node:assert/strict';
import {readFile} from 'node:fs/promises';
import {test} from 'node:test';

import {APPLICATION_ME, bootApp, held, scriptWorld} from '../../../tessaly/web/shell/test/app-world.mjs';
import {testBed, withPage} from '../../../tessaly/web/shell/test/browser.mjs';

const bed = testBed();
const ASSETS = new URL('../assets/', import.meta.url);

const SUPERVISOR = {user: 'SUPERVISOR', supervisor: true, tutorial: false, date_picture: 'MM/DD/YY'};
const MARY = {user: 'MARY', supervisor: false, tutorial: false, date_picture: 'MM/DD/YY'};
const TUTOR = {user: 'SUPERVISOR', supervisor: true, tutorial: true, date_picture: 'MM/DD/YY'};

/**
 * Scripts the product modules and the given routes, then opens a page that
 * imports "application.mjs".
 * @param {import('playwright-core').Page} page
 * @param {object} me
 * @param {Record<string, any>} [routes]
 */
async function openApplication(page, me, routes = {}) {
  bed.server.reset();
  await scriptModules();
  bed.server.script('GET', '/api/me', {json: me});
  for (const [route, answer] of Object.entries(routes)) {
    const [method, path] = route.split(' ');
    bed.server.script(method, path, answer);
  }
  await page.goto(`${bed.server.url}/test/application.html`);
  await page.waitForFunction(() => document.documentElement.dataset.ready === 'true');
}

/** Serves the product modules as the host does. */
async function scriptModules() {
  for (const name of ['application', 'stationery']) {
    const body = await readFile(new URL(`${name}.mjs`, ASSETS));
    bed.server.script('GET', `/assets/${name}.mjs`,
                      {body, headers: {'Content-Type': 'text/javascript; charset=utf-8'}});
  }
}

/**
 * Starts an export of the module without waiting for it; its settlement
 * lands in `window.settled`.
 * @param {import('playwright-core').Page} page
 * @param {string} name
 * @param {unknown[]} args
 */
function start(page, name, ...args) {
  return page.evaluate(([name, args]) => {
    const w = /** @type {any} */ (window);
    w.settled = undefined;
    Promise.resolve(w.shellModule[name](...args))
        .then((v) => (w.settled = {value: v ?? null}), (e) => (w.settled = {error: String(e)}));
  }, /** @type {[string, unknown[]]} */ ([name, args]));
}

/** @param {import('playwright-core').Page} page */
const settled = async (page) => {
  await page.waitForFunction(() => /** @type {any} */ (window).settled !== undefined);
  return page.evaluate(() => /** @type {any} */ (window).settled);
};

/** The decoded bodies sent to a method and path. @param {string} method @param {string} path */
const sent = (method, path) => bed.server.requests.filter((r) => r.method === method && r.path === path)
                                   .map((r) => JSON.parse(r.body));

/** @param {import('playwright-core').Page} page */
const dialog = (page) => page.locator('dialog[open]').last();

test('the menus list their items in order with the disabled ones for each account', async () => {
  const off = (/** @type {string[]} */ labels, /** @type {string[]} */ disabled) =>
      labels.map((l) => (disabled.includes(l) ? `${l} (off)` : l));
  const PREFS = ['Security', 'Personal', 'Global', 'Header', 'Footer', 'Appearance', 'Backup', 'Restore'];
  const UTILS = ['Backup', 'Restore', 'Maintenance…', 'Export'];
  /** @type {[string, object, string[], string[], string][]} */
  const cases = [
    ['supervisor', SUPERVISOR, [], [], 'application'],
    ['other user', MARY, ['Security', 'Restore'], ['Restore', 'Maintenance…'], 'application'],
    ['tutorial supervisor', TUTOR, ['Restore'], ['Restore', 'Maintenance…'],
     'Tutorial — application'],
  ];
  for (const [name, me, prefsOff, utilsOff, title] of cases) {
    await withPage(bed.browser, async (page) => {
      await openApplication(page, me);
      const menus = await page.evaluate(() => {
        const m = /** @type {any} */ (window).shellModule;
        const show = (/** @type {any[]} */ items) =>
            items.map((i) => (i.disabled ? `${i.label} (off)` : i.label));
        return {
          prefs: show(m.preferences('MARY')),
          utils: show(m.utilities),
          help: m.helpItems.length,
          title: document.title,
        };
      });
      assert.deepEqual(menus.prefs, off(PREFS, prefsOff), name);
      assert.deepEqual(menus.utils, off(UTILS, utilsOff), name);
      assert.equal(menus.help, 0);
      assert.equal(menus.title, title, name);
    });
  }
});

test('"Don\'t" at the exit check stores the ticked choice and the next exit does not ask',
     async () => {
       await withPage(bed.browser, async (page) => {
         let prompt = true;
         await openApplication(page, MARY, {
           'POST /api/backup/exit-check': () =>
               ({json: {prompt, state: {version: 4, ask: true, last_full: '2026-12-01 09:30'}}}),
           'POST /api/backup/exit-choice': () => {
             prompt = false;
             return {json: {version: 5, ask: false}};
           },
         });
         await start(page, 'preLogout');
         const box = dialog(page);
         await box.getByRole('heading', {name: 'Backup before Exit'}).waitFor();
         const text = await box.textContent();
         assert.match(text ?? '', /Quillstone recommends that you perform a Backup DAILY!/);
         assert.match(text ?? '', /Last Full Backup: 12\/01\/2026 09:30/);
         assert.match(text ?? '', /Last Fast Backup: Not recorded/);
         await box.getByLabel('Don\'t remind me again.').check();
         await box.getByRole('button', {name: 'Don\'t'}).click();
         assert.deepEqual(await settled(page), {value: null});
         assert.deepEqual(sent('POST', '/api/backup/exit-choice'), [{version: 4, dont_remind: true}]);

         await start(page, 'preLogout');
         assert.deepEqual(await settled(page), {value: null});
         assert.equal(await page.locator('dialog[open]').count(), 0);
         assert.deepEqual(sent('POST', '/api/backup/exit-check'), [{}, {}]);
       });
     });

test('the backup dialog sends each mode\'s request and shows the verified archive', async () => {
  const PLACES = {
    state: {version: 2, ask: false, full_dir: '', default_dir: '', last_full: '', last_fast: ''},
    fast_directory: '/home/ann/qs',
    workspace: '/home/ann/qs',
    directory: '/home/ann/qs/.zarerid/backups',
  };
  /** @type {[string, object, string, string[], string, object][]} */
  const cases = [
    ['full', SUPERVISOR, 'Create backup', [], 'Close', {kind: 'full', version: 2, dont_remind: false}],
    ['fast', MARY, 'Fast Backup', ['Don\'t remind me again.'], 'Exit',
     {kind: 'fast', version: 2, dont_remind: true}],
  ];
  for (const [mode, me, primary, ticks, after, body] of cases) {
    await withPage(bed.browser, async (page) => {
      // The host records the backup's time with the archive.
      let made = false;
      const recorded = {...PLACES.state, [`last_${mode}`]: '2026-12-30 09:15'};
      await openApplication(page, me, {
        'GET /api/backup/preferences': () => ({json: {...PLACES, state: made ? recorded : PLACES.state}}),
        'POST /api/backup/create': () => {
          made = true;
          return {json: {path: '/home/ann/qs/.zarerid/backups/qs-1.zip'}};
        },
      });
      await start(page, 'backupDialog', mode, mode === 'fast' ? PLACES.state : undefined);
      const box = dialog(page);
      for (const label of ticks) await box.getByLabel(label).check();
      await box.getByRole('button', {name: primary}).click();
      await box.getByText('Backup saved and verified on the Quillstone host.').waitFor();
      assert.match((await box.textContent()) ?? '', /qs-1\.zip/);
      const kind = mode === 'full' ? 'Full' : 'Fast';
      await box.getByText(`Last ${kind} Backup: 12/30/2026 09:15`).waitFor();
      assert.deepEqual(await box.locator('.dialog-actions button').allTextContents(), [after]);
      assert.deepEqual(sent('POST', '/api/backup/create'), [body], mode);
      await box.getByRole('button', {name: after}).click();
      assert.deepEqual(await settled(page), {value: null});
    });
  }

  // Preferences mode: the folder chooser only for a supervisor, and a Save
  // that changed nothing sends nothing.
  /** @type {[string, object, boolean, object|null][]} */
  const saves = [
    ['supervisor', SUPERVISOR, true, {version: 2, ask: true, full_dir: 'workspace'}],
    ['other user', MARY, true, {version: 2, ask: true}],
    ['unchanged', MARY, false, null],
  ];
  for (const [name, me, change, body] of saves) {
    await withPage(bed.browser, async (page) => {
      await openApplication(page, me, {
        'GET /api/backup/preferences': {json: PLACES},
        'PUT /api/backup/preferences': {json: PLACES},
      });
      await start(page, 'backupDialog', 'preferences');
      const box = dialog(page);
      await box.getByRole('heading', {name: 'Backup preferences'}).waitFor();
      const chooser = box.getByLabel('Full backup destination');
      assert.equal(await chooser.count(), me === SUPERVISOR ? 1 : 0, name);
      if (me !== SUPERVISOR) {
        assert.match((await box.textContent()) ?? '',
                     /Backup folder on the Quillstone host: \/home\/ann\/qs\/\.zarerid\/backups/);
      }
      if (change) {
        await box.getByLabel('Remind me to back up before exiting.').check();
        if (me === SUPERVISOR) await chooser.selectOption('workspace');
      }
      await box.getByRole('button', {name: 'Save'}).click();
      assert.deepEqual(await settled(page), {value: null});
      assert.deepEqual(sent('PUT', '/api/backup/preferences'), body ? [body] : [], name);
    });
  }
});

test('a stationery save whose answer is lost is retried with the same change and operation',
     async () => {
       await withPage(bed.browser, async (page) => {
         const RECORD = {
           company_id: '00',
           kind: 'header',
           record_id: 7,
           version: 3,
           values: {COMPANY: 'Acme', STREET: '', STATEZIP: '', LINE1: '', LINE2: '', SLOGAN: '',
                    LUSEHEADER: 'true'},
         };
         await openApplication(page, SUPERVISOR, {
           'GET /api/preferences/company': {json: RECORD},
           'PUT /api/preferences/company': {json: RECORD, cut: true},
         });
         await page.evaluate(() => {
           const w = /** @type {any} */ (window);
           w.settled = undefined;
           const header = w.shellModule.preferences('SUPERVISOR').find(
               (/** @type {any} */ p) => p.label === 'Header');
           Promise.resolve(header.run()).then((v) => (w.settled = {value: v ?? null}));
         });
         const box = dialog(page);
         await box.getByRole('heading', {name: 'Header — All companies'}).waitFor();
         assert.equal(await box.getByLabel('Slogan').getAttribute('maxlength'), '70');
         await box.getByLabel('Slogan').fill('Clean and quick');
         await box.getByLabel('Use Header').uncheck();
         await box.getByRole('button', {name: 'Save'}).click();
         await box.getByRole('button', {name: 'Retry pending Save'}).waitFor();
         // The field changed meanwhile is not part of the pending change.
         await box.getByLabel('Line 1').fill('late');
         bed.server.script('PUT', '/api/preferences/company', {json: RECORD});
         await box.getByRole('button', {name: 'Retry pending Save'}).click();
         assert.notEqual((await settled(page)).value, null);
         const bodies = sent('PUT', '/api/preferences/company');
         assert.ok(bodies.length >= 2);
         const [first] = bodies;
         assert.deepEqual({...first, operation: undefined}, {
           kind: 'header',
           company_id: '00',
           version: 3,
           record_id: 7,
           values: {SLOGAN: 'Clean and quick', LUSEHEADER: 'false'},
           operation: undefined,
         });
         assert.match(first.operation, /^[0-9a-f-]{36}$/);
         for (const body of bodies) assert.deepEqual(body, first);
       });
     });

test('the personal and global editors send only what changed and show field errors',
     async () => {
       await withPage(bed.browser, async (page) => {
         await openApplication(page, MARY, {
           'GET /api/preferences/personal': {
             json: {
               profile_id: 12,
               version: 5,
               user_name: 'MARY',
               values: {CITY: 'Leeds', COUNTRY: 'U.S.', TAXOVERTAX: 'false', SUM_ORDER: 'Y'},
             },
           },
           'PUT /api/preferences/personal': {json: {profile_id: 12, version: 6, values: {}}},
         });
         await start(page, 'personal', 'MARY');
         const box = dialog(page);
         await box.getByRole('heading', {name: 'Personal preferences — MARY'}).waitFor();
         assert.equal(await box.getByLabel('Default company').count(), 0);
         await box.getByLabel('City').fill('York');
         await box.getByLabel('Tax over tax').check();
         await box.getByRole('button', {name: 'Save'}).click();
         await settled(page);
         assert.deepEqual(sent('PUT', '/api/preferences/personal'),
                          [{profile_id: 12, version: 5, values: {CITY: 'York', TAXOVERTAX: 'true'}}]);
       });

       await withPage(bed.browser, async (page) => {
         const counter = (/** @type {string} */ name, /** @type {string} */ next) =>
             ({name, minimum: 1, maximum: 99999, next: Number(next)});
         await openApplication(page, MARY, {
           'GET /api/preferences/global': {
             json: {
               context: 'c0ffee',
               calendar: [],
               counters: [counter('INVOICE NO', '1001'), counter('ORDER NO', '55')],
             },
           },
           'PUT /api/preferences/global': {
             status: 422,
             json: {error: 'invalid counters', fields: {'ORDER NO/NEXT': 'Next must not exceed Maximum.'}},
           },
         });
         await start(page, 'global');
         const box = dialog(page);
         await box.getByRole('heading', {name: 'Global preferences'}).waitFor();
         const next = box.locator('input[name="ORDER NO/NEXT"]');
         await next.fill('12a');
         await box.getByRole('button', {name: 'Save'}).click();
         assert.equal(await next.evaluate((i) => /** @type {HTMLInputElement} */ (i).validationMessage),
                      'Enter a number from 0 to 99999.');
         assert.deepEqual(sent('PUT', '/api/preferences/global'), []);
         await next.fill('100000');
         assert.equal(await next.inputValue(), '10000');
         await box.getByRole('button', {name: 'Save'}).click();
         await box.getByText('Next must not exceed Maximum.').waitFor();
         assert.equal(await next.getAttribute('aria-invalid'), 'true');
         assert.equal(await next.evaluate((i) => i === document.activeElement), true);
         assert.deepEqual(sent('PUT', '/api/preferences/global'), [
           {context: 'c0ffee', counters: [{name: 'ORDER NO', minimum: 1, maximum: 99999, next: 10000}]},
         ]);
       });
     });

/**
 * Marks the page so that a reload shows, and answers whether it reloaded.
 * @param {import('playwright-core').Page} page
 */
async function watchReload(page) {
  await page.evaluate(() => (/** @type {any} */ (window).unloaded = false));
  return () => page.waitForFunction(() => /** @type {any} */ (window).unloaded === undefined);
}

test('the restore list reads a stamped archive by its kind and local time, in the user\'s picture',
     async () => {
       const FULL = '20261230-180443.618400000.zip';
       const SAFE = '20261231-020000.000000000.zip';
       const OLD = '20261201-090000.000000000.zip';
       /** @type {[string, string, string[]][]} */
       const cases = [
         ['America/Chicago', '@D', [
           'Select a backup…', 'Mon.ZIP', 'Safety backup before restore · 12/30/2026 20:00:00 (' +
               `${SAFE})`, `Full backup · 12/30/2026 12:04:43 (${FULL})`,
           `12/01/2026 03:00:00 (${OLD})`,
         ]],
         ['Europe/Paris', '@E', [
           'Select a backup…', 'Mon.ZIP', `Safety backup before restore · 31/12/2026 03:00:00 (${SAFE})`,
           `Full backup · 30/12/2026 19:04:43 (${FULL})`, `01/12/2026 10:00:00 (${OLD})`,
         ]],
       ];
       for (const [timezoneId, picture, shown] of cases) {
         await withPage(bed.browser, async (page) => {
           await openApplication(page, SUPERVISOR, {
             'GET /api/restore/preferences': {json: {
               archives: {backups: [OLD, FULL, SAFE, 'Mon.ZIP']},
               kinds: {backups: {[FULL]: 'full', [SAFE]: 'restore'}},
               folders: {backups: '/b'}, selected: 'backups', settings: {files: '*.DBF'},
             }},
           });
           await page.evaluate(async (mask) => {
             (await import('/assets/picture.mjs')).setDatePicture(mask);
           }, picture);
           await start(page, 'restoreDialog');
           const box = dialog(page);
           await box.getByRole('heading', {name: 'Restore data files'}).waitFor();
           assert.deepEqual(await box.getByLabel('Archive').locator('option').allTextContents(),
                            shown, timezoneId);
           assert.deepEqual(await box.getByLabel('Archive').locator('option').evaluateAll(
                                (all) => all.map((o) => /** @type {HTMLOptionElement} */ (o).value)),
                            ['', 'Mon.ZIP', SAFE, FULL, OLD]);
         }, {timezoneId});
       }
     });

test('a restore from a folder archive polls the progress, then signs in again', async () => {
  const SOURCES = {
    archives: {backups: ['qs-1.zip', 'qs-2.zip']},
    folders: {backups: '/home/ann/qs/.zarerid/backups', workspace: '/home/ann/qs'},
    selected: 'backups',
    settings: {source: '', files: '*.DBF', default_dir: ''},
    unavailable: {workspace: true},
  };
  // The restore answers once its progress has been shown.
  const restored = held({json: {archive: '/safe/qs-safety.zip'}});
  /** @type {[string, any, string, string[]][]} */
  const cases = [
    ['success', restored.answer,
     'Restore completed. Verified safety backup saved to /safe/qs-safety.zip', ['Sign in']],
    ['refusal', {status: 422, json: {error: 'backup unavailable'}}, 'backup unavailable',
     ['Cancel', 'Continue…']],
  ];
  for (const [name, answer, outcome, buttons] of cases) {
    await withPage(bed.browser, async (page) => {
      await openApplication(page, SUPERVISOR, {
        'GET /api/restore/preferences': {json: SOURCES},
        'GET /api/maintenance/progress': {json: {phase: 'Checking backup', done: 2, total: 5}},
        'POST /api/restore/apply': answer,
      });
      await page.evaluate(() => sessionStorage.setItem('tessaly-session', 'frame-1'));
      await start(page, 'restoreDialog');
      const box = dialog(page);
      await box.getByRole('heading', {name: 'Restore data files'}).waitFor();
      assert.deepEqual(await box.getByLabel('Archive').locator('option').allTextContents(),
                       ['Select a backup…', 'qs-2.zip', 'qs-1.zip']);
      await box.getByLabel('Source').selectOption('workspace');
      await box.getByText('Folder unavailable. Connect the drive or select another source.').waitFor();
      await box.getByLabel('Source').selectOption('backups');
      await box.getByRole('button', {name: 'Continue…'}).click();
      await box.getByText('Select a ZIP backup first.').waitFor();
      await box.getByLabel('Archive').selectOption('qs-1.zip');
      await box.getByRole('button', {name: 'Continue…'}).click();
      const confirm = dialog(page);
      await confirm.getByText('Replace current data and accounts with qs-1.zip?', {exact: false}).waitFor();
      await confirm.getByRole('button', {name: 'Back up and restore'}).click();
      if (name === 'success') {
        await box.getByText('Checking backup · 2 / 5').waitFor();
        restored.open();
      }
      await box.getByText(outcome).waitFor();
      assert.deepEqual(await box.locator('.dialog-actions button:visible').allTextContents(), buttons,
                       name);
      const [posted] = bed.server.requests.filter((r) => r.method === 'POST');
      assert.equal(posted.path, '/api/restore/apply?name=qs-1.zip&source=backups');
      assert.equal(posted.headers['content-type'], 'application/zip');
      assert.equal(posted.headers['x-qs-confirm'], 'restore');
      assert.match(String(posted.headers['x-workspace-id']), /^[0-9a-f]{32}$/);
      assert.equal(posted.body, '');
      if (name === 'success') {
        const reloaded = await watchReload(page);
        await box.getByRole('button', {name: 'Sign in'}).click();
        await reloaded();
        assert.equal(await page.evaluate(() => sessionStorage.getItem('tessaly-session')), null);
      } else {
        assert.equal(await box.getByRole('button', {name: 'Continue…'}).isEnabled(), true);
      }
    });
  }
});

test('maintenance asks for a procedure, confirms, sends the plan and reloads', async () => {
  // The run answers once its progress has been shown and Escape pressed.
  const ran = held({json: {archive: '/safe/qs-maint.zip'}});
  await withPage(bed.browser, async (page) => {
    await openApplication(page, SUPERVISOR, {
      'GET /api/maintenance/progress': {json: {phase: 'Rebuilding indexes'}},
      'POST /api/maintenance': ran.answer,
    });
    await start(page, 'maintenanceDialog');
    const box = dialog(page);
    await box.getByRole('heading', {name: 'Maintenance'}).waitFor();
    await box.getByRole('button', {name: 'Continue…'}).click();
    await box.getByText('Select at least one procedure.').waitFor();
    await box.getByLabel('Rebuild All Index Files').check();
    await box.getByRole('button', {name: 'Continue…'}).click();
    await dialog(page).getByRole('button', {name: 'Back up and run'}).click();
    await box.getByText('Rebuilding indexes', {exact: true}).waitFor();
    await page.keyboard.press('Escape');
    ran.open();
    await box.getByText('Maintenance completed. Verified backup saved to /safe/qs-maint.zip').waitFor();
    assert.deepEqual(sent('POST', '/api/maintenance'),
                     [{schedule: false, service: false, tech: false, indexes: true, confirmed: true}]);
    const reloaded = await watchReload(page);
    await box.getByRole('button', {name: 'Reload'}).click();
    await reloaded();
  });
});

test('the backup destination takes the folder the chooser answers', async () => {
  /** @type {[string, any, string|null][]} */
  const cases = [
    ['chosen', {json: {path: '/media/usb/qs'}}, '/media/usb/qs'],
    ['cancelled', {json: {path: ''}}, null],
    ['refused', {status: 403, json: {error: 'Folder selection unavailable'}}, null],
  ];
  for (const [name, answer, chosen] of cases) {
    await withPage(bed.browser, async (page) => {
      await openApplication(page, SUPERVISOR, {
        'GET /api/backup/preferences': {
          json: {state: {version: 1, ask: true, full_dir: ''}, workspace: '/w', directory: '/w/b'},
        },
        'POST /api/backup/folder': answer,
        'PUT /api/backup/preferences': {json: {}},
      });
      await start(page, 'backupDialog', 'preferences');
      const box = dialog(page);
      await box.getByRole('button', {name: 'Browse…'}).click();
      if (name === 'refused') await box.getByText('Folder selection unavailable').waitFor();
      await page.waitForFunction(() => !document.querySelector('dialog[open] select')?.matches(':disabled'));
      assert.equal(await box.locator('.folder-path').textContent(), chosen ?? '/w/b', name);
      await box.getByRole('button', {name: 'Save'}).click();
      assert.deepEqual(await settled(page), {value: null});
      assert.deepEqual(sent('PUT', '/api/backup/preferences'),
                       chosen ? [{version: 1, ask: true, full_dir: chosen}] : [], name);
    });
  }
});

test('the security form: Level 99 ticks every permission and unticking one asks', async () => {
  await withPage(bed.browser, async (page) => {
    await openApplication(page, SUPERVISOR, {});
    await page.evaluate(() => {
      const w = /** @type {any} */ (window);
      const file = w.shellModule.preferences('SUPERVISOR')[0].file;
      w.editor = file.editor(
          {id: 4, version: 2, values: {USER_NAME: 'MARY', LEVEL: '1', ORDERS: 'true', CATALOG: 'false'}},
          true);
      document.body.append(w.editor.fields);
    });
    const form = page.locator('.security-form');
    assert.equal(await form.getByLabel('User name').getAttribute('readonly'), '');
    const changes = () => page.evaluate(() => /** @type {any} */ (window).editor.changes());
    assert.equal(await changes(), null);
    await form.getByLabel('Level').fill('99');
    assert.equal(await form.locator('input[type="checkbox"]:not(:checked)').count(), 0);
    /** @type {[string, string, boolean][]} */
    const answers = [['No', '99', true], ['Yes', '', false]];
    for (const [answer, level, ticked] of answers) {
      await form.getByLabel('Cash Register').uncheck();
      const ask = dialog(page);
      await ask.getByText('Remove supervisor privileges?').waitFor();
      await ask.getByRole('button', {name: answer}).click();
      await page.waitForFunction(() => !document.querySelector('dialog[open]'));
      assert.equal(await form.getByLabel('Level').inputValue(), level, answer);
      assert.equal(await form.getByLabel('Cash Register').isChecked(), ticked, answer);
    }
    await form.getByLabel('Initial password', {exact: true}).fill('a long password');
    const change = await changes();
    assert.equal(change.id, 4);
    assert.equal(change.initialPassword, 'a long password');
    assert.equal(change.values.USER_NAME, 'MARY');
    assert.equal(change.values.LEVEL, '');
    assert.equal(change.values.ORDERS, undefined);
    assert.equal(change.values.CATALOG, 'true');
    assert.equal(change.values.REGISTER, undefined);
  });
});

test('a chosen ZIP is the restore\'s body; a lost connection says so', async () => {
  /** @type {[string, any, string][]} */
  const cases = [
    ['uploaded', {json: {archive: '/safe/s.zip'}}, 'Restore completed. Verified safety backup saved to /safe/s.zip'],
    ['lost', {drop: true},
     'Connection lost. Reopen QS and check the workspace before attempting another restore.'],
  ];
  for (const [name, answer, outcome] of cases) {
    await withPage(bed.browser, async (page) => {
      await openApplication(page, SUPERVISOR, {
        'GET /api/restore/preferences': {
          json: {archives: {}, folders: {backups: '/b'}, selected: 'backups', settings: {files: 'all'},
                 unavailable: {}},
        },
        'GET /api/maintenance/progress': {json: {phase: 'Reading'}},
        'POST /api/restore/apply': answer,
      });
      await start(page, 'restoreDialog');
      const box = dialog(page);
      await box.getByText('Restoring DBFs, matching Zarerid data, settings and artwork.').waitFor();
      await box.getByText('No ZIP backups here. Select another source or choose a ZIP file.').waitFor();
      await box.getByLabel('Source').selectOption('choose');
      await box.locator('input[type="file"]').setInputFiles(
          {name: 'week.zip', mimeType: 'application/zip', buffer: Buffer.from('PK\x03\x04zip')});
      await box.getByRole('button', {name: 'Continue…'}).click();
      await dialog(page).getByRole('button', {name: 'Back up and restore'}).click();
      await box.getByText(outcome).waitFor();
      const posts = bed.server.requests.filter((r) => r.method === 'POST');
      assert.ok(posts.length >= 1);
      for (const post of posts) {
        assert.equal(post.path, '/api/restore/apply', name);
        assert.equal(post.body, 'PK\x03\x04zip', name);
      }
    });
  }
});

test('the shell shows the module\'s items in its menus and Security among the files', async () => {
  /** @type {[string, object, string[], string[], number][]} */
  const cases = [
    ['MARY', MARY, ['Security (off)', 'Restore (off)'], ['Restore (off)', 'Maintenance… (off)'], 0],
    ['SUPERVISOR', SUPERVISOR, [], [], 1],
  ];
  for (const [user, me, prefsOff, utilsOff, securityTools] of cases) {
    const {supervisor, tutorial} = /** @type {any} */ (me);
    scriptWorld(bed.server, {'GET /api/me': {json: {...APPLICATION_ME.json, user, supervisor, tutorial}}});
    await scriptModules();
    await withPage(bed.browser, async (page) => {
      await bootApp(page, bed.server.url);
      const items = () => page.evaluate(
          () => [...document.querySelectorAll('[role="menu"] .menu-item, #menubar details[open] .menu-item')]
                    .map((b) => `${b.querySelector('.menu-label')?.textContent}${
                             /** @type {HTMLButtonElement} */ (b).disabled ? ' (off)' : ''}`));
      await page.locator('#menubar details[data-menu="Utilities"] > summary').click();
      const utilities = await items();
      for (const label of ['Backup', 'Restore', 'Maintenance…', 'Export'])
        assert.ok(utilities.includes(utilsOff.find((l) => l.startsWith(label)) ?? label), `${user} ${label}`);
      await page.locator('#menubar details[data-menu="Utilities"] .menu-item', {hasText: 'Preferences'}).click();
      const prefs = await page.getByRole('menuitem').allTextContents();
      for (const label of ['Security', 'Personal', 'Global', 'Header', 'Footer', 'Appearance', 'Backup', 'Restore'])
        assert.ok(prefs.some((p) => p.includes(label)), `${user} ${label}`);
      for (const off of prefsOff) {
        const label = off.replace(' (off)', '');
        assert.equal(await page.getByRole('menuitem', {name: label, exact: true}).last().isDisabled(), true,
                     `${user} ${label}`);
      }
      assert.equal(await page.locator('.file-tool[aria-label="Security"]').count(), securityTools, user);
    });
  }
});

test('restore preferences save the chosen source and files, or the standard settings', async () => {
  /** @type {[string, (box: import('playwright-core').Locator) => Promise<void>, object][]} */
  const cases = [
    ['chosen', async (box) => {
       await box.getByLabel('Restore source folder').selectOption('workspace');
       await box.getByLabel('Files').selectOption('all');
     }, {source: 'workspace', files: 'all'}],
    ['standard', async (box) => {
       await box.getByRole('button', {name: 'Standard settings'}).click();
     }, {source: '', files: '*.DBF'}],
  ];
  for (const [name, choose, body] of cases) {
    await withPage(bed.browser, async (page) => {
      await openApplication(page, SUPERVISOR, {
        'GET /api/restore/preferences': {
          json: {archives: {}, folders: {backups: '/b', workspace: '/w'}, selected: 'backups',
                 settings: {source: 'backups', files: 'all', default_dir: ''}, unavailable: {}},
        },
        'PUT /api/restore/preferences': {json: {}},
      });
      await start(page, 'restorePreferences');
      const box = dialog(page);
      await box.getByRole('heading', {name: 'Restore preferences'}).waitFor();
      await choose(box);
      await box.getByRole('button', {name: 'Save'}).click();
      assert.deepEqual(await settled(page), {value: null});
      assert.deepEqual(sent('PUT', '/api/restore/preferences'), [body], name);
    });
  }
});

test('a personal save of the country reads the account again; of the company, the forms', async () => {
  /** @type {[string, string, string, number, unknown][]} */
  const cases = [
    ['country', 'Country', 'CANADA', 2, null],
    ['company', 'Default company', '02', 1, {refreshForms: true}],
  ];
  for (const [name, label, value, accountReads, result] of cases) {
    await withPage(bed.browser, async (page) => {
      await openApplication(page, {...MARY, date_picture: ''}, {
        'GET /api/preferences/personal': {
          json: {profile_id: 1, version: 1, user_name: 'MARY', values: {COUNTRY: 'U.S.', DEF_COMP: '01'}},
        },
        'PUT /api/preferences/personal': {json: {}},
      });
      await start(page, 'personal', 'MARY');
      const box = dialog(page);
      const input = box.getByLabel(label);
      if (name === 'country')
        await input.selectOption(value);
      else
        await input.fill(value);
      await box.getByRole('button', {name: 'Save'}).click();
      assert.deepEqual(await settled(page), {value: result}, name);
      assert.equal(bed.server.requestsTo('/api/me').length, accountReads, name);
    });
  }
});

test('the shared editor walks its inputs with Enter and asks before discarding a change', async () => {
  await withPage(bed.browser, async (page) => {
    await openApplication(page, SUPERVISOR, {
      'GET /api/preferences/company': {
        json: {company_id: '03', kind: 'footer', record_id: 2, version: 1, values: {LUSEFOOTER: 'true'}},
      },
    });
    await page.evaluate(() => {
      const w = /** @type {any} */ (window);
      w.settled = undefined;
      const footer = w.shellModule.preferences('SUPERVISOR').find(
          (/** @type {any} */ p) => p.label === 'Footer');
      Promise.resolve(footer.run()).then((v) => (w.settled = {value: v ?? null}));
    });
    const box = dialog(page);
    await box.getByRole('heading', {name: 'Footer — Company 03'}).waitFor();
    assert.equal(await box.getByLabel('Line 8').getAttribute('maxlength'), '80');
    const focused = () => page.evaluate(() => /** @type {HTMLInputElement} */ (document.activeElement).name ??
                                            document.activeElement?.textContent);
    assert.equal(await focused(), 'FOOTER1');
    await page.keyboard.press('Enter');
    assert.equal(await focused(), 'FOOTER2');
    await page.keyboard.press('Shift+Enter');
    assert.equal(await focused(), 'FOOTER1');
    await box.getByLabel('Use Footer').focus();
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Save');
    await box.getByLabel('Message').fill('Thank you');
    await page.keyboard.press('Escape');
    await page.getByRole('button', {name: 'Return to editing'}).click();
    assert.equal(await box.getByLabel('Message').inputValue(), 'Thank you');
    await box.getByLabel('Message').fill('');
    await page.keyboard.press('Escape');
    assert.deepEqual(await settled(page), {value: null});
    assert.equal(bed.server.requests.filter((r) => r.method === 'PUT').length, 0);
  });
});
