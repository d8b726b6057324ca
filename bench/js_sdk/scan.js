#!/usr/bin/env node
// The account scan done by the official Cosmos DB JavaScript SDK, for the
// benchmark that sets the program's own client beside it: list the databases,
// then for each database in turn list its containers and sample 20 documents
// of each ("SELECT * FROM c", pages of 20), N steps in flight at once, in the
// order the program's scan takes them (a database's listing, its samples, the
// next database's listing).
//
//   node scan.js
//
// Prints "port <port>" once it listens and exits when its standard input
// closes. Control (JSON bodies):
//   POST /scan  {"endpoint": "http://127.0.0.1:PORT/", "in_flight": 8}: one
//               scan; answers {"ms": wall time, "containers": n, "documents": m}
//
// The local test server ignores request signatures, so any key will do; its
// account lists no regions, so the SDK is told not to look for any.
"use strict";

const http = require("http");
const { CosmosClient } = require("@azure/cosmos");

const SAMPLE = 20;
const clients = new Map(); // endpoint -> client, kept from one scan to the next

function client(endpoint) {
  let c = clients.get(endpoint);
  if (c === undefined) {
    c = new CosmosClient({
      endpoint,
      key: Buffer.from("local test server").toString("base64"),
      connectionPolicy: { enableEndpointDiscovery: false },
    });
    clients.set(endpoint, c);
  }
  return c;
}

async function sample(container) {
  const it = container.items.query("SELECT * FROM c", { maxItemCount: SAMPLE });
  const docs = [];
  while (docs.length < SAMPLE && it.hasMoreResults()) {
    const page = await it.fetchNext();
    for (const d of page.resources) if (docs.length < SAMPLE) docs.push(d);
  }
  return docs.length;
}

// Steps started in the order added, at most `width` at once; a step may add
// further steps.
function runSteps(width, first) {
  return new Promise((resolve, reject) => {
    const queue = [first];
    let running = 0;
    let failed = false;
    const pump = () => {
      if (failed) return;
      if (queue.length === 0 && running === 0) return resolve();
      while (running < width && queue.length > 0) {
        const step = queue.shift();
        running += 1;
        step(s => queue.push(s)).then(() => {
          running -= 1;
          pump();
        }, err => {
          failed = true;
          reject(err);
        });
      }
    };
    pump();
  });
}

async function scan(endpoint, width) {
  const c = client(endpoint);
  const started = process.hrtime.bigint();
  const { resources: databases } = await c.databases.readAll().fetchAll();
  let containers = 0;
  let documents = 0;
  const list = i => async add => {
    const db = c.database(databases[i].id);
    const { resources: colls } = await db.containers.readAll().fetchAll();
    for (const coll of colls) {
      add(async () => {
        const taken = await sample(db.container(coll.id));
        documents += taken;
        containers += 1;
      });
    }
    if (i + 1 < databases.length) add(list(i + 1));
  };
  if (databases.length > 0) await runSteps(width, list(0));
  const ms = Number(process.hrtime.bigint() - started) / 1e6;
  return { ms, containers, documents };
}

function reply(res, status, body) {
  res.statusCode = status;
  res.setHeader("content-type", "application/json");
  res.end(JSON.stringify(body));
}

const server = http.createServer((req, res) => {
  const chunks = [];
  req.on("data", c => chunks.push(c));
  req.on("end", () => {
    if (req.method !== "POST" || req.url !== "/scan") return reply(res, 404, { message: "no such control" });
    const body = chunks.length ? JSON.parse(Buffer.concat(chunks).toString("utf8")) : {};
    scan(body.endpoint, body.in_flight || 8).then(
      out => reply(res, 200, out),
      err => reply(res, 500, { message: String(err && err.message) }));
  });
});

server.listen(0, "127.0.0.1", () => {
  process.stdout.write(`port ${server.address().port}\n`);
});

process.stdin.on("data", () => {});
process.stdin.on("end", () => process.exit(0));
process.stdin.on("error", () => process.exit(0));
