// The whole day on the desktop host, in headless chromium against the test
// program serving a copy of the demo workspace as the desktop window
// does: the counter's orders (a new one by phone booked on the calendar
// for the next day, posted ahead and paid, still on the calendar and the
// next day's list) and the day's reports downloaded, then the
// administration server mode leaves to the desktop: a full backup, a
// maintenance run and a restore of the full backup, after which the
// workspace opens again. Its path comes
// from TY_QS_E2E_SERVER and the workspace from TY_QS_DEMO, which ctest sets.
import assert from 'node:assert/strict';
import {readFileSync} from 'node:fs';
import {basename} from 'node:path';
import {test} from 'node:test';

import {programBed} from './program.mjs';
import {
  DAY_REPORTS, dayReports, workOrders, demoCopy, fullBackup, maintenance, menuLabels, restore, signIn,
} from './day.mjs';

const bed = programBed(['-dir', demoCopy()]);

test('a day on the desktop ends with a backup, a maintenance run and a restore', async () => {
  const context = await bed.browser.newContext(
      {acceptDownloads: true, viewport: {width: 1366, height: 900}});
  const page = await context.newPage();
  /** @type {Error[]} */
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  await signIn(page, bed.url);
  assert.deepEqual(
      await menuLabels(page, 'Utilities'),
      ['Preferences', 'Backup', 'Restore', 'Maintenance…', 'Export', 'Change Date']);

  const booked = await workOrders(page);
  const files = await dayReports(page, booked.job);
  for (const [title] of DAY_REPORTS) {
    assert.ok(files[title].bytes.toString('utf8').startsWith('<!DOCTYPE html>'), title);
  }
  assert.ok(files['Mail Merge'].bytes.toString('utf8').includes('\r\n'));

  const zip = await fullBackup(page);
  assert.equal(readFileSync(zip).subarray(0, 4).toString('hex'), '504b0304', zip);
  assert.match(await maintenance(page), /^Maintenance completed\. Verified backup saved to \/.*\.zip$/);
  assert.match(
      await restore(page, basename(zip)), /^Restore completed\. Verified safety backup saved to \/.*\.zip$/);
  await signIn(page, bed.url);
  assert.deepEqual(errors, []);
  await context.close();
});
