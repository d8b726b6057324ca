#!/usr/bin/env node
// A hostile Cosmos DB endpoint for the tests: a small account of its own on
// loopback that answers the way the real service, a proxy or a fault may,
// one mode at a time. Plain node, no packages.
//
//   node server.js
//
// Prints "port <port>" once it listens and exits when its standard input
// closes.
//
// The account: database and container listings, partition key ranges, and
// document queries on one range (x-ms-documentdb-partitionkeyrangeid,
// optionally narrowed by x-ms-start-epk / x-ms-end-epk) in pages of
// x-ms-max-item-count, whatever the SQL text says. Each document sits at the
// effective partition key of its "_epk" member (two hex digits; taken out of
// the documents served). A continuation names the position of the last
// document served, so it carries over to the ranges that replace a split or
// merged one, as the service's own do. A document query without a range id
// is one that the gateway runs over the whole container: every document in
// the order of the key space, in pages of x-ms-max-item-count, its
// continuation counting the documents served. Paths are read segment by
// segment, each segment percent-decoded: an id reaches the account only as
// written.
//
// Control (JSON bodies):
//   PUT /_test/setup     {"databases": [{"id", "containers": [{"id", "ranges":
//                        [{"id", "min", "max"}], "documents": []}]}], "page_cap": n,
//                        "refuse_cross_partition": true, "mode": {...}}:
//                        replaces the account and the mode, forgets the log;
//                        no page holds more than page_cap documents (when
//                        given), whatever the request asks for; with
//                        refuse_cross_partition the gateway refuses every
//                        query without a range id as it refuses TOP, ORDER BY
//                        and the like (400, sub-status 1004)
//   GET /_test/requests  {"requests": [{"method", "path" (as received), "range",
//                        "continuation", "start_epk", "end_epk", "status"}]}
//
// Modes (one member of "mode"):
//   throttle     {"status": 429, "times": n (-1: always), "every": k,
//                 "retry_after_ms": ms or [ms, ...]}: the first n data-plane
//                requests (with "every", every kth) answer the status, with
//                the retry-after header when given
//   repartition  {"container": "db/coll", "after_pages": n, "ranges": [...],
//                 "substatus": 1002}: once n document pages of the container
//                were served, its ranges become these; a query on a range
//                that is no more answers 410 with the sub-status
//   gone         {"substatus": s, "times": n, "after_pages": k}: once k
//                document pages of any container were served (0 when not
//                given), the next n document queries (every one when not
//                given) answer 410 with the sub-status
//   huge_number  {"in": "docs" | "dbs" | "colls" | "pkranges"}: that answer
//                holds the number 1e400
//   repeat_continuation {}: document queries answer empty pages, all with
//                one and the same continuation
//   endless_listing {}: the database listing never ends: one database per
//                page, each page with a new continuation
//   slow         {"delay_ms": ms}: every data-plane request waits first
"use strict";

const http = require("http");

let account = { databases: [] };
let mode = {};
let log = [];
let served = 0; // data-plane requests seen since the last setup
let pages = new Map(); // "db/coll" -> document pages served
let pageCap = 0;
let refuseCrossPartition = false;
let goneSent = 0; // 410s of the gone mode answered
let pagesServed = 0; // document pages of every container

function setup(body) {
  account = { databases: body.databases || [] };
  for (const db of account.databases) {
    for (const c of db.containers || []) {
      if (!c.ranges || c.ranges.length === 0) c.ranges = [{ id: "0", min: "", max: "FF" }];
      c.documents = c.documents || [];
    }
  }
  mode = body.mode || {};
  pageCap = Number.isInteger(body.page_cap) ? body.page_cap : 0;
  refuseCrossPartition = body.refuse_cross_partition === true;
  goneSent = 0;
  pagesServed = 0;
  log = [];
  served = 0;
  pages = new Map();
}

// ---- answers --------------------------------------------------------------------

function send(res, status, body, headers = {}) {
  res.statusCode = status;
  res.setHeader("content-type", "application/json");
  for (const [k, v] of Object.entries(headers)) res.setHeader(k, v);
  res.end(typeof body === "string" ? body : JSON.stringify(body));
}

function refuse(res, status, code, message, headers = {}) {
  send(res, status, { code, message }, headers);
}

// A JSON text with the number 1e400 as its member "_big" (JSON allows it; a
// double cannot hold it).
function withHugeNumber(body) {
  const text = JSON.stringify(body);
  return `${text.slice(0, -1)},"_big":1e400}`;
}

function listing(res, key, items, where) {
  const body = { _rid: "", [key]: items, _count: items.length };
  if (mode.huge_number && mode.huge_number.in === where) return send(res, 200, withHugeNumber(body));
  return send(res, 200, body);
}

// ---- the account ----------------------------------------------------------------------

function findDb(id) {
  return account.databases.find(d => d.id === id);
}

function findContainer(db, id) {
  return (db.containers || []).find(c => c.id === id);
}

function epkOf(doc) {
  return typeof doc._epk === "string" ? doc._epk : "00";
}

function servedDoc(doc) {
  const { _epk, ...rest } = doc;
  return rest;
}

function pageSize(req) {
  const size = parseInt(req.headers["x-ms-max-item-count"] || "100", 10) || 100;
  return pageCap > 0 ? Math.min(size, pageCap) : size;
}

function documentsAnswer(res, body, headers) {
  pagesServed += 1;
  if (mode.huge_number && mode.huge_number.in === "docs") return send(res, 200, withHugeNumber(body), headers);
  return send(res, 200, body, headers);
}

function goneNow() {
  const g = mode.gone;
  if (!g || pagesServed < (g.after_pages || 0)) return false;
  if (g.times !== undefined && g.times >= 0 && goneSent >= g.times) return false;
  goneSent += 1;
  return true;
}

// A query without a range id: the gateway runs it over the whole container.
function gatewayPage(res, c, req) {
  if (refuseCrossPartition) {
    return refuse(res, 400, "BadRequest",
      "The provided cross partition query can not be directly served by the gateway.", { "x-ms-substatus": "1004" });
  }
  if (mode.repeat_continuation) {
    return documentsAnswer(res, { _rid: "", Documents: [], _count: 0 }, { "x-ms-continuation": "same" });
  }
  let from = 0;
  const cont = req.headers["x-ms-continuation"];
  if (cont !== undefined) {
    try {
      from = JSON.parse(cont).served;
    } catch (err) {
      return refuse(res, 400, "BadRequest", "invalid continuation token");
    }
  }
  const epks = c.documents.map(epkOf);
  const order = c.documents.map((doc, i) => i);
  order.sort((a, b) => (epks[a] < epks[b] ? -1 : epks[a] > epks[b] ? 1 : a - b));
  const taken = order.slice(from, from + pageSize(req));
  const served = from + taken.length;
  const headers = {};
  if (served < order.length) headers["x-ms-continuation"] = JSON.stringify({ served });
  return documentsAnswer(res, { _rid: "", Documents: taken.map(i => servedDoc(c.documents[i])), _count: taken.length },
    headers);
}

function documentsPage(res, key, c, req) {
  const rangeId = req.headers["x-ms-documentdb-partitionkeyrangeid"];
  if (goneNow()) {
    return refuse(res, 410, "Gone", "The partition is gone", { "x-ms-substatus": String(mode.gone.substatus) });
  }
  if (rangeId === undefined) return gatewayPage(res, c, req);
  const change = mode.repartition;
  if (change && change.container === key && !change.done && (pages.get(key) || 0) >= change.after_pages) {
    c.ranges = change.ranges;
    change.done = true;
  }
  const range = c.ranges.find(r => String(r.id) === rangeId);
  if (!range) {
    const sub = change && change.done ? String(change.substatus || 1002) : "1002";
    return refuse(res, 410, "Gone", `Partition key range ${rangeId} is gone`, { "x-ms-substatus": sub });
  }
  if (mode.repeat_continuation) {
    return documentsAnswer(res, { _rid: "", Documents: [], _count: 0 }, { "x-ms-continuation": "same" });
  }
  const lo = req.headers["x-ms-start-epk"] !== undefined ? req.headers["x-ms-start-epk"] : range.min;
  const hi = req.headers["x-ms-end-epk"] !== undefined ? req.headers["x-ms-end-epk"] : range.max;
  let after = -1;
  const cont = req.headers["x-ms-continuation"];
  if (cont !== undefined) {
    try {
      after = JSON.parse(cont).after;
    } catch (err) {
      return refuse(res, 400, "BadRequest", "invalid continuation token");
    }
  }
  const size = pageSize(req);
  const inRange = [];
  c.documents.forEach((doc, i) => {
    const e = epkOf(doc);
    if (i > after && e >= lo && e < hi) inRange.push(i);
  });
  const taken = inRange.slice(0, size);
  pages.set(key, (pages.get(key) || 0) + 1);
  const headers = {};
  if (inRange.length > taken.length) headers["x-ms-continuation"] = JSON.stringify({ after: taken[taken.length - 1] });
  return documentsAnswer(res, { _rid: "", Documents: taken.map(i => servedDoc(c.documents[i])), _count: taken.length },
    headers);
}

function dataPlane(req, res, raw) {
  const segments = raw.split("/").filter(s => s !== "").map(s => {
    try {
      return decodeURIComponent(s);
    } catch (err) {
      return null;
    }
  });
  const notFound = () => refuse(res, 404, "NotFound", `no resource at ${raw}`);
  if (segments.includes(null) || segments[0] !== "dbs") return notFound();

  if (segments.length === 1 && req.method === "POST") {
    if (mode.endless_listing) {
      const n = Number(req.headers["x-ms-continuation"] || "0");
      return send(res, 200, { _rid: "", Databases: [{ id: `db-${n}` }], _count: 1 }, { "x-ms-continuation": String(n + 1) });
    }
    return listing(res, "Databases", account.databases.map(d => ({ id: d.id })), "dbs");
  }
  const db = findDb(segments[1]);
  if (!db || segments[2] !== "colls") return notFound();
  if (segments.length === 3 && req.method === "POST") {
    return listing(res, "DocumentCollections", (db.containers || []).map(c => ({ id: c.id })), "colls");
  }
  const c = findContainer(db, segments[3]);
  if (!c || segments.length !== 5) return notFound();
  const key = `${db.id}/${c.id}`;
  if (segments[4] === "pkranges" && req.method === "GET") {
    return listing(res, "PartitionKeyRanges", c.ranges.map(r => ({ id: r.id, minInclusive: r.min, maxExclusive: r.max })),
      "pkranges");
  }
  if (segments[4] === "docs" && req.method === "POST") return documentsPage(res, key, c, req);
  return notFound();
}

// ---- modes that answer before the account -----------------------------------------------

function throttled(res) {
  const t = mode.throttle;
  if (!t) return false;
  const n = served;
  const hit = t.every ? n % t.every === 0 : t.times < 0 || n <= t.times;
  if (!hit) return false;
  const headers = {};
  const waits = t.retry_after_ms;
  const wait = Array.isArray(waits) ? waits[(t.hits || 0) % waits.length] : waits;
  if (wait !== undefined && wait !== null) headers["x-ms-retry-after-ms"] = String(wait);
  t.hits = (t.hits || 0) + 1;
  const status = t.status || 429;
  refuse(res, status, status === 429 ? "TooManyRequests" : "RetryWith",
    status === 429 ? "Request rate is large" : "Retry the request", headers);
  return true;
}

// ---- serving ---------------------------------------------------------------------------

function header(req, name) {
  const v = req.headers[name];
  return v === undefined ? null : String(v);
}

async function serve(req, res, body) {
  const raw = req.url.split("?")[0];
  if (raw === "/_test/setup" && req.method === "PUT") {
    setup(body.length ? JSON.parse(body) : {});
    return send(res, 200, { ok: true });
  }
  if (raw === "/_test/requests" && req.method === "GET") return send(res, 200, { requests: log });

  served += 1;
  const entry = {
    method: req.method,
    path: raw,
    range: header(req, "x-ms-documentdb-partitionkeyrangeid"),
    continuation: header(req, "x-ms-continuation"),
    start_epk: header(req, "x-ms-start-epk"),
    end_epk: header(req, "x-ms-end-epk"),
    status: 0,
  };
  log.push(entry);
  const end = res.end.bind(res);
  res.end = (...args) => {
    entry.status = res.statusCode;
    return end(...args);
  };
  if (mode.slow) await new Promise(r => setTimeout(r, mode.slow.delay_ms));
  if (throttled(res)) return undefined;
  return dataPlane(req, res, raw);
}

const server = http.createServer({ keepAlive: true }, (req, res) => {
  const chunks = [];
  req.on("data", c => chunks.push(c));
  req.on("end", () => {
    serve(req, res, Buffer.concat(chunks).toString("utf8")).catch(err => {
      if (!res.writableEnded) refuse(res, 500, "InternalServerError", String(err && err.message));
    });
  });
});

server.listen(0, "127.0.0.1", () => {
  process.stdout.write(`port ${server.address().port}\n`);
});

process.stdin.on("data", () => {});
process.stdin.on("end", () => process.exit(0));
process.stdin.on("error", () => process.exit(0));
