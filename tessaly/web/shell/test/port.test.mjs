// The ports the tests' programs are started on: a port a live test noted
// is no other test's, and a program counts as listening only on a socket
// of its own.
import assert from 'node:assert/strict';
import {spawn} from 'node:child_process';
import {once} from 'node:events';
import {mkdirSync, mkdtempSync, readFileSync, writeFileSync} from 'node:fs';
import {createServer} from 'node:net';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {test} from 'node:test';

import {claimPort, freePort, listensOn} from './port.mjs';

// The notes of this file's cases stand apart from those of the tests
// running beside it.
process.env.TMPDIR = mkdtempSync(join(tmpdir(), 'port-test-'));
const notes = join(process.env.TMPDIR, 'quillstone-test-ports');
mkdirSync(notes, {recursive: true});

/** A process that lives until it is killed. */
function stranger() {
  return spawn(process.execPath, ['-e', 'setInterval(() => {}, 1000)'], {stdio: 'ignore'});
}

/** @param {import('node:child_process').ChildProcess} child */
async function ended(child) {
  const exit = once(child, 'exit');
  child.kill('SIGKILL');
  await exit;
}

test('a port noted by a live process is no one else\'s; the note of one that ended is taken over',
    async () => {
      const alive = stranger();
      const gone = stranger();
      const goneHeld = String(gone.pid);
      await ended(gone);
      try {
        const cases = [
          {name: 'not noted', note: undefined, claimed: true},
          {name: 'noted by this process', note: String(process.pid), claimed: false},
          {name: 'noted by another live process', note: String(alive.pid), claimed: false},
          {name: 'being written', note: '', claimed: false},
          {name: 'noted by a process that ended', note: goneHeld, claimed: true},
          // Another picker found the same note first and takes it over.
          {name: 'noted by a process that ended, its takeover noted', note: goneHeld,
            claimed: false, takenOver: true},
        ];
        let port = 20000;
        for (const c of cases) {
          ++port;
          if (c.note !== undefined) writeFileSync(join(notes, String(port)), c.note);
          if (c.takenOver) writeFileSync(join(notes, `${port}.${c.note}`), String(alive.pid));
          assert.equal(claimPort(port), c.claimed, c.name);
          const held = readFileSync(join(notes, String(port)), 'utf8');
          assert.equal(held, c.claimed ? String(process.pid) : c.note, c.name);
        }
        // What freePort answers is noted, and so refused to the next ask.
        const picked = await freePort();
        assert.equal(claimPort(picked), false);
        assert.notEqual(await freePort(), picked);
      } finally {
        await ended(alive);
      }
    });

test('a process listens on a port only through a socket of its own', async () => {
  const server = createServer();
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const port = /** @type {import('node:net').AddressInfo} */ (server.address()).port;
  const other = stranger();
  try {
    assert.equal(listensOn(process.pid, port), true);
    assert.equal(listensOn(Number(other.pid), port), false);
    assert.equal(listensOn(process.pid, port === 65535 ? port - 1 : port + 1), false);
  } finally {
    await ended(other);
    server.close();
    await once(server, 'close');
  }
  assert.equal(listensOn(process.pid, port), false);
  assert.equal(listensOn(Number(other.pid), port), false);
});
