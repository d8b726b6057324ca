#!/usr/bin/env node
// A latency proxy for the tests and benchmarks: it stands on loopback in front
// of the local Cosmos DB test server and holds each request for a while before
// passing it on, as a network would. Plain node, no packages.
//
//   node proxy.js --upstream <port>
//
// Prints "port <port>" once it listens and exits when its standard input
// closes.
//
// Control (JSON bodies):
//   PUT /_proxy/config  {"delay_ms": 20, "delays": [{"path": "/dbs/app/colls/slow",
//                       "delay_ms": 300}]}: the hold of every request, and of
//                       those whose decoded path starts with a given prefix
//                       (the longest prefix wins); also forgets the counts
//   GET /_proxy/stats   {"requests": n, "max_in_flight": m}: requests passed on
//                       since the last config, and the most that were ever in
//                       flight at once (from arrival until the answer is sent)
"use strict";

const http = require("http");

let delayMs = 0;
let delays = [];
let requests = 0;
let inFlight = 0;
let maxInFlight = 0;

const upstreamPort = Number(process.argv[process.argv.indexOf("--upstream") + 1]);
const agent = new http.Agent({ keepAlive: true, maxSockets: 256 });

function reply(res, status, body) {
  res.statusCode = status;
  res.setHeader("content-type", "application/json");
  res.end(JSON.stringify(body));
}

function holdFor(path) {
  let best = null;
  for (const d of delays) {
    if (path.startsWith(d.path) && (best === null || d.path.length > best.path.length)) best = d;
  }
  return best === null ? delayMs : best.delay_ms;
}

function decoded(raw) {
  try {
    return decodeURIComponent(raw);
  } catch (err) {
    return raw;
  }
}

function pass(req, res, body) {
  requests += 1;
  inFlight += 1;
  maxInFlight = Math.max(maxInFlight, inFlight);
  let done = false;
  const finish = (status, headers, chunks) => {
    if (done) return;
    done = true;
    inFlight -= 1;  // before the answer leaves, so a client never sees it still counted
    res.writeHead(status, headers);
    res.end(chunks);
  };
  setTimeout(() => {
    const out = http.request(
      { host: "127.0.0.1", port: upstreamPort, method: req.method, path: req.url, headers: req.headers, agent },
      up => {
        const parts = [];
        up.on("data", c => parts.push(c));
        up.on("end", () => finish(up.statusCode, up.headers, Buffer.concat(parts)));
      });
    out.on("error", err => finish(502, { "content-type": "application/json" },
      JSON.stringify({ code: "BadGateway", message: String(err.message) })));
    out.end(body);
  }, holdFor(decoded(req.url.split("?")[0])));
}

const server = http.createServer({ keepAlive: true }, (req, res) => {
  const chunks = [];
  req.on("data", c => chunks.push(c));
  req.on("end", () => {
    const body = Buffer.concat(chunks);
    const path = req.url.split("?")[0];
    if (path === "/_proxy/config" && req.method === "PUT") {
      const config = body.length ? JSON.parse(body.toString("utf8")) : {};
      delayMs = Number.isInteger(config.delay_ms) ? config.delay_ms : 0;
      delays = Array.isArray(config.delays) ? config.delays : [];
      requests = 0;
      maxInFlight = inFlight;
      return reply(res, 200, { ok: true });
    }
    if (path === "/_proxy/stats" && req.method === "GET") {
      return reply(res, 200, { requests, max_in_flight: maxInFlight });
    }
    return pass(req, res, body);
  });
});

server.listen(0, "127.0.0.1", () => {
  process.stdout.write(`port ${server.address().port}\n`);
});

process.stdin.on("data", () => {});
process.stdin.on("end", () => process.exit(0));
process.stdin.on("error", () => process.exit(0));
