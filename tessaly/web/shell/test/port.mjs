// Loopback ports for the programs the browser tests start.
import {once} from 'node:events';
import {
  closeSync, mkdirSync, openSync, readFileSync, readdirSync, readlinkSync, unlinkSync, writeSync,
} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {createServer} from 'node:net';

/**
 * Notes `port` as this process's for every test that picks ports this way
 * (the program's process tests read the same folder): a test keeps its
 * port while its program is down between a kill and the next start, and a
 * port that merely nobody listens on at that moment is no free port. False
 * when a live process, this one included, noted it first. A note outlives
 * its process and is taken over once that process is gone, by one picker
 * alone: the one that creates the note of that takeover, the port and the
 * dead process's number ("PORT.PID"), which stays. Any other picker that
 * found the same dead note finds the takeover noted and looks elsewhere.
 * @param {number} port
 */
export function claimPort(port) {
  const folder = join(tmpdir(), 'quillstone-test-ports');
  mkdirSync(folder, {recursive: true});
  const path = join(folder, String(port));
  /** @param {string} at */
  const create = (at) => {
    try {
      const fd = openSync(at, 'wx', 0o644);
      writeSync(fd, String(process.pid));
      closeSync(fd);
      return true;
    } catch (e) {
      if (/** @type {NodeJS.ErrnoException} */ (e).code !== 'EEXIST') throw e;
      return false;
    }
  };
  if (create(path)) return true;
  let holder = 0;
  try {
    holder = Number.parseInt(readFileSync(path, 'utf8'), 10);
  } catch {
    return false;  // taken over meanwhile
  }
  // A note still being written reads as no pid: its writer is alive.
  if (!(holder > 0) || holder === process.pid || alive(holder)) return false;
  if (!create(`${path}.${holder}`)) return false;
  try {
    unlinkSync(path);
  } catch {
    // Gone already: the note is made afresh below.
  }
  return create(path);
}

/**
 * Whether process `pid` runs.
 * @param {number} pid
 */
function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (e) {
    return /** @type {NodeJS.ErrnoException} */ (e).code === 'EPERM';
  }
}

/**
 * A loopback port nobody listens on at the moment and no other test holds,
 * below the range the system hands out to outgoing connections: a port
 * from that range can be taken by any test's client connection before the
 * program binds it.
 */
export async function freePort() {
  let low = 32768;
  try {
    low = Number(readFileSync('/proc/sys/net/ipv4/ip_local_port_range', 'utf8').split(/\s+/)[0]);
  } catch {
    // Not Linux: the default range.
  }
  const first = 10000;
  const span = Math.max(low - first, 1000);
  for (let attempt = 0; attempt < 200; ++attempt) {
    const port = first + Math.floor(Math.random() * span);
    const server = createServer();
    const bound = await new Promise((resolve) => {
      server.once('error', () => resolve(false));
      server.listen(port, '127.0.0.1', () => resolve(true));
    });
    if (bound) {
      server.close();
      await once(server, 'close');
      if (claimPort(port)) return port;
    }
  }
  throw new Error(`no free loopback port below ${low}`);
}

/**
 * Whether process `pid` itself holds a listening loopback socket on
 * `port`. A connection that opens proves less: while a program started on
 * a free port is still opening its workspace, another test's program can
 * take the port, and the connection then reaches that stranger.
 * @param {number} pid
 * @param {number} port
 */
export function listensOn(pid, port) {
  /** @type {Set<string>} */
  const sockets = new Set();
  let table;
  try {
    for (const fd of readdirSync(`/proc/${pid}/fd`)) {
      try {
        const target = readlinkSync(`/proc/${pid}/fd/${fd}`);
        if (target.startsWith('socket:[')) sockets.add(target.slice(8, -1));
      } catch {
        // Closed while listed.
      }
    }
    table = readFileSync(`/proc/${pid}/net/tcp`, 'utf8');
  } catch {
    return false;  // ended
  }
  const local = `0100007F:${port.toString(16).toUpperCase().padStart(4, '0')}`;
  return table.split('\n').slice(1).some((line) => {
    const fields = line.trim().split(/\s+/);
    return fields[1] === local && fields[3] === '0A' && sockets.has(fields[9]);
  });
}
