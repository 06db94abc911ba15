// Loopback ports for the programs the browser tests start.
import {once} from 'node:events';
import {readFileSync} from 'node:fs';
import {createServer} from 'node:net';

/**
 * A loopback port nobody listens on at the moment, below the range the
 * system hands out to outgoing connections: a port from that range can be
 * taken by any test's client connection before the program binds it.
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
      return port;
    }
  }
  throw new Error(`no free loopback port below ${low}`);
}
