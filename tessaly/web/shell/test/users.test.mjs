import assert from 'node:assert/strict';
import {beforeEach, test} from 'node:test';

import {openModule, testBed, withPage} from './browser.mjs';

const bed = testBed();
beforeEach(() => bed.server.reset());

const LATER = '2030-01-02T03:04:05Z';
const EARLIER = '2020-01-02T03:04:05Z';

/** @param {Record<string, unknown>} fields */
const user = (fields) => ({
  Email: '',
  Expires: null,
  Rights: '',
  Passkeys: 0,
  InvitedBy: '',
  InvitedAt: null,
  Self: false,
  ...fields,
});

const USERS = [
  user({Name: 'alice', State: 'active', Rights: '*', Passkeys: 2, Self: true, Revision: 'r-alice'}),
  user({
    Name: 'bob',
    Email: 'bob@example.com',
    State: 'pending',
    Expires: LATER,
    Rights: 'orders',
    InvitedBy: 'alice',
    InvitedAt: EARLIER,
    Revision: 'r-bob'
  }),
  user({
    Name: 'carol',
    Email: 'carol@example.com',
    State: 'expired',
    Expires: EARLIER,
    Revision: 'r-carol'
  }),
  user({Name: 'dave', Email: 'dave@example.com', State: 'removed', Revision: 'r-dave'}),
  user({
    Name: 'erin',
    Email: 'erin@example.com',
    State: 'active',
    Rights: 'reports',
    Passkeys: 1,
    Revision: 'r-erin'
  }),
  user({Name: 'frank', State: 'pending', Expires: LATER, Revision: 'r-frank'}),
];

/** @param {import('playwright-core').Page} page */
async function openUsers(page) {
  bed.server.script('POST', '/api/passkeys/users', {json: USERS});
  bed.server.script('POST', '/api/passkeys/manage', {json: {ok: true}});
  await openModule(page, bed.server.url, 'users');
  await page.evaluate(() => {
    // @ts-ignore: set by the test page
    window.shellModule.manageUsers();
  });
  await page.waitForSelector('.user-row');
}

/**
 * Opens a change from a row's button (or Invite), fills its inputs and sends
 * it; answers what the form showed and the management body sent.
 * @param {import('playwright-core').Page} page
 * @param {string|null} row
 * @param {string} action
 * @param {Record<string, string>} [fill]
 */
async function change(page, row, action, fill = {}) {
  const sent = bed.server.requestsTo('/api/passkeys/manage').length;
  if (row)
    await page.locator(`.user-row[data-user=${row}]`)
        .getByRole('button', {name: action, exact: true})
        .click();
  else
    await page.getByRole('button', {name: 'Invite', exact: true}).click();
  const form = page.locator('dialog.user-change-dialog');
  const shown = await form.evaluate(
      (d) => ({
        title: d.querySelector('h2')?.textContent,
        texts: [...d.querySelectorAll('form > p')].map((p) => p.textContent),
        inputs: [...d.querySelectorAll('input')].map((i) => i.name),
        buttons: [...d.querySelectorAll('.dialog-actions button')].map((b) => b.textContent),
      }));
  for (const [name, value] of Object.entries(fill))
    await form.locator(`input[name=${name}]`).fill(value);
  await form.locator('.dialog-actions button.primary').click();
  await page.waitForFunction(
      (n) => document.querySelector('.users-status')?.textContent &&
          !document.querySelector('dialog.user-change-dialog'),
      sent);
  const requests = bed.server.requestsTo('/api/passkeys/manage');
  assert.equal(requests.length, sent + 1);
  const status = await page.locator('.users-status').textContent();
  return {shown, body: JSON.parse(requests[sent].body).Management, status};
}

test('rows show each user, with actions by state for everyone else', async () => {
  await withPage(bed.browser, async (page) => {
    await openUsers(page);
    const rows = await page.evaluate(
        () => [...document.querySelectorAll('.user-row')].map(
            (r) => ({
              lines: [...r.querySelectorAll('.user-name, .user-state, .user-invited')].map(
                  (e) => e.textContent),
              actions: [...r.querySelectorAll('button')].map((b) => b.textContent),
            })));
    const local =
        await page.evaluate((t) => t.map((s) => new Date(s).toLocaleString()), [LATER, EARLIER]);
    assert.deepEqual(rows, [
      {lines: ['alice (you)', 'Rights * · 2 passkeys · active'], actions: []},
      {
        lines: [
          'bob · bob@example.com', `Rights orders · 0 passkeys · pending until ${local[0]}`,
          `Invited by alice · ${local[1]}`
        ],
        actions: ['Resend', 'Remove access'],
      },
      {
        lines: ['carol · carol@example.com', `Rights none · 0 passkeys · expired on ${local[1]}`],
        actions: ['Resend', 'Remove access']
      },
      {
        lines: ['dave · dave@example.com', 'Rights none · 0 passkeys · removed'],
        actions: ['Reinvite']
      },
      {
        lines: ['erin · erin@example.com', 'Rights reports · 1 passkey · active'],
        actions: ['Recover', 'Remove access']
      },
      {
        lines: ['frank', `Rights none · 0 passkeys · pending until ${local[0]}`],
        actions: ['Recover', 'Remove access']
      },
    ]);
  });
});

test('every change sends the row\'s revision and reports its outcome', async () => {
  await withPage(bed.browser, async (page) => {
    await openUsers(page);
    assert.deepEqual(
        await change(
            page, null, 'Invite', {name: ' grace ', email: 'grace@example.com', rights: 'orders'}),
        {
          shown: {
            title: 'Invite user',
            texts: ['The single-use invitation expires in seven days.'],
            inputs: ['name', 'email', 'rights'],
            buttons: ['Cancel', 'Send invitation'],
          },
          body: {
            Action: 'invite',
            Name: 'grace',
            Email: 'grace@example.com',
            Rights: 'orders',
            Revision: ''
          },
          status: 'Invitation sent to grace@example.com.',
        });
    assert.deepEqual(await change(page, 'bob', 'Resend'), {
      shown: {
        title: 'Resend invitation',
        texts: ['The previous link will stop working.', 'bob', 'Send to bob@example.com'],
        inputs: [],
        buttons: ['Cancel', 'Send invitation'],
      },
      body: {
        Action: 'resend',
        Name: 'bob',
        Email: 'bob@example.com',
        Rights: 'orders',
        Revision: 'r-bob'
      },
      status: 'Invitation sent to bob@example.com.',
    });
    assert.deepEqual(
        await change(page, 'dave', 'Reinvite', {email: 'dave@example.org', rights: 'reports'}), {
          shown: {
            title: 'Reinvite user',
            texts: ['Choose the rights to grant again.', 'dave'],
            inputs: ['email', 'rights'],
            buttons: ['Cancel', 'Send invitation'],
          },
          body: {
            Action: 'recover',
            Name: 'dave',
            Email: 'dave@example.org',
            Rights: 'reports',
            Revision: 'r-dave'
          },
          status: 'Invitation sent to dave@example.org.',
        });
    const recovered = await change(page, 'erin', 'Recover');
    assert.deepEqual([recovered.shown.title, recovered.body], [
      'Recover account', {
        Action: 'recover',
        Name: 'erin',
        Email: 'erin@example.com',
        Rights: 'reports',
        Revision: 'r-erin'
      }
    ]);
    assert.deepEqual(await change(page, 'erin', 'Remove access'), {
      shown: {
        title: 'Remove access',
        texts: ['All passkeys, sessions, invitations and rights will be revoked.', 'erin'],
        inputs: [],
        buttons: ['Cancel', 'Remove access'],
      },
      body: {
        Action: 'remove',
        Name: 'erin',
        Email: 'erin@example.com',
        Rights: 'reports',
        Revision: 'r-erin'
      },
      status: 'Access removed for erin.',
    });

    bed.server.script('POST', '/api/passkeys/manage', {
      status: 409,
      json: {
        error:
            'Account already exists, changed or is unavailable for this action. Check the refreshed list.'
      }
    });
    bed.server.script(
        'POST', '/api/passkeys/users',
        {status: 500, json: {error: 'Passkey service unavailable.'}});
    const failed = await change(page, 'frank', 'Recover', {email: 'frank@example.com'});
    // The refresh after the refusal fails too; its advice lands once that
    // second answer is in, which may be after the dialog has closed.
    await page.waitForFunction(
        () => document.querySelector('.users-status')?.textContent?.endsWith('the list.'));
    assert.deepEqual([failed.body.Revision, await page.locator('.users-status').textContent()], [
      'r-frank',
      'Account already exists, changed or is unavailable for this action. Check the refreshed list. Reopen Users to refresh the list.'
    ]);
  });
});

test('a change submitted while another is on its way waits for it and is sent', async () => {
  await withPage(bed.browser, async (page) => {
    await openUsers(page);
    /** @type {() => void} */
    let release = () => {};
    const held = new Promise((resolve) => (release = () => resolve(undefined)));
    bed.server.script('POST', '/api/passkeys/manage', async (request) => {
      if (JSON.parse(request.body).Management.Name === 'bob') await held;
      return {json: {ok: true}};
    });
    for (const name of ['bob', 'erin']) {
      await page.locator(`.user-row[data-user=${name}]`)
          .getByRole('button', {name: 'Remove access', exact: true})
          .click();
      await page.locator('dialog.user-change-dialog .dialog-actions button.primary').click();
    }
    await page.waitForFunction(() => !document.querySelector('dialog.user-change-dialog'));
    while (!bed.server.requestsTo('/api/passkeys/manage').length)
      await new Promise((resolve) => setImmediate(resolve));
    assert.deepEqual(
        bed.server.requestsTo('/api/passkeys/manage')
            .map((r) => JSON.parse(r.body).Management.Name),
        ['bob'], 'the second waits for the first');
    release();
    await page.waitForFunction(
        () => document.querySelector('.users-status')?.textContent?.endsWith('erin.'));
    assert.deepEqual(
        bed.server.requestsTo('/api/passkeys/manage')
            .map((r) => JSON.parse(r.body).Management.Name),
        ['bob', 'erin']);
    assert.equal(
        await page.locator('.users-status').textContent(),
        'Access removed for bob. Access removed for erin.');
  });
});
