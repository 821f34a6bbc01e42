// A scripted HTTP server on 127.0.0.1 for tests: each request is recorded and
// answered by the handler the test sets.
import { createServer, type IncomingMessage, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";

export interface Recorded {
  method: string;
  url: string;
  headers: IncomingMessage["headers"];
  body: string;
}

export type Handler = (req: Recorded, res: ServerResponse) => void;

export async function startLoopback() {
  const requests: Recorded[] = [];
  let handler: Handler = (_req, res) => res.writeHead(404).end();
  const server = createServer((req, res) => {
    const chunks: Buffer[] = [];
    req.on("data", (c: Buffer) => chunks.push(c));
    req.on("end", () => {
      const rec = {
        method: req.method ?? "",
        url: req.url ?? "",
        headers: req.headers,
        body: Buffer.concat(chunks).toString("utf8"),
      };
      requests.push(rec);
      handler(rec, res);
    });
  });
  // The client reuses idle connections; were the server to drop one after its
  // usual 5 s while a request is already on its way (a loaded machine stalls
  // the event loop that long), the request would fail with a reset. Idle
  // connections stay until the server closes.
  server.keepAliveTimeout = 10 * 60_000;
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}`,
    requests,
    answer(h: Handler) {
      handler = h;
    },
    reply(status: number, body: string, contentType = "application/json") {
      handler = (_req, res) => res.writeHead(status, { "Content-Type": contentType }).end(body);
    },
    /** Stops listening and ends every connection, idle or not. */
    close: () =>
      new Promise<void>((resolve) => {
        server.close(() => resolve());
        server.closeAllConnections();
      }),
  };
}
