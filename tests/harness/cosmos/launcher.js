#!/usr/bin/env node
// Local Cosmos DB server for the tests: @vercel/cosmosdb-server on loopback,
// once over HTTP and once over HTTPS, both serving one shared account.
//
//   node launcher.js --cert server.pem --key server.key
//
// Prints "ports <http> <https>" on one line once both listeners are up (ports
// chosen by the system) and exits when its standard input closes, so it never
// outlives the test process that started it.
//
// What this adds to the server, each as the real service documents it:
//   - Partition key ranges: a container seeded with "ranges": N has N ranges.
//     GET .../pkranges lists them, and a query that carries the header
//     x-ms-documentdb-partitionkeyrangeid runs over the documents of that range
//     only (documents are spread over the ranges by a hash of their partition
//     key value). An unknown range id answers 410, as a split range does.
//   - Cross-partition queries run by the gateway: a document query with
//     x-ms-documentdb-query-enablecrosspartition: True and no range id runs
//     over the ranges one after another, each page from one range, with a
//     continuation {"token", "range": {"min", "max"}} that names where it got
//     to (a page may be empty when a range holds nothing more). A query with
//     TOP, ORDER BY, OFFSET/LIMIT, DISTINCT, GROUP BY or an aggregate is
//     refused the way the gateway refuses what it cannot run itself: 400 with
//     x-ms-substatus 1004 and the gateway's message (the real one adds the
//     query plan as "additionalErrorInfo"; this server plans no such query).
//     A query plan request (x-ms-cosmos-is-query-plan-request: True, which the
//     official SDKs send beside the query) is answered with the plan of a
//     query that the gateway runs itself, and refused for any other.
//   - CONTAINS(text, part, ignore_case): the optional third argument.
//   - SELECT DISTINCT [VALUE] ...: duplicates removed, paged with a continuation.
//   - A default page size of 100 items when a request names none.
//   - The "_attachments" system property on every document.
//   - Error bodies {"code", "message"} with a message also where the server
//     sends none.
//
// Test controls under /_test/ (JSON bodies; the real service has none of these):
//   POST   /_test/reset     drop every database, fault and logged request
//   POST   /_test/seed      {"databases": [{"id", "containers": [{"id",
//                           "partitionKey": "/pk", "ranges": 1, "documents": []}]}]}
//   PUT    /_test/faults    {"faults": [{"path", "method", "query", "nth",
//                           "status", "message", "body", "delay_ms"}]} (see matchFault)
//   PUT    /_test/config    {"default_page_size": 100, "page_cap": 0}: the page size
//                           of requests that name none; the most items any page
//                           holds (the real service, too, may send smaller pages
//                           than asked for), 0 for no limit
//   GET    /_test/requests  the data-plane requests served since the last reset
//   DELETE /_test/requests  forget them
"use strict";

const fs = require("fs");
const http = require("http");
const https = require("https");
const crypto = require("crypto");
const { URL } = require("url");

const Account = require("@vercel/cosmosdb-server/lib/account").default;
const routes = require("@vercel/cosmosdb-server/lib/routes").default;
const makeQuery = require("@zeit/cosmosdb-query").default;
const { SyntaxError: QuerySyntaxError } = require("@zeit/cosmosdb-query");
const builtins = require("@zeit/cosmosdb-query/lib/builtin-functions");

// ---- CONTAINS with the ignore-case argument ------------------------------------

builtins.CONTAINS = (...args) => {
  if (args.length < 2 || args.length > 3) {
    throw new QuerySyntaxError("The CONTAINS function requires 2 or 3 argument(s)");
  }
  const [text, part, ignoreCase] = args;
  if (typeof text !== "string" || typeof part !== "string") return undefined;
  if (args.length === 3 && typeof ignoreCase !== "boolean") return undefined;
  if (ignoreCase) return text.toLowerCase().includes(part.toLowerCase());
  return text.includes(part);
};

// ---- state ------------------------------------------------------------------------

const HOST = "127.0.0.1";
let account = null;
let ranges = new Map(); // "db/coll" -> number of partition key ranges
let faults = [];
let requests = [];
let defaultPageSize = 100;
let pageCap = 0; // when set, no page holds more items, whatever the request asks for

function reset() {
  account = new Account(HOST, 0);
  ranges = new Map();
  faults = [];
  requests = [];
  defaultPageSize = 100;
  pageCap = 0;
}
reset();

function seed(body) {
  for (const db of body.databases || []) {
    if (!account.database(db.id).read()) account.databases.create({ id: db.id });
    const database = account.database(db.id);
    for (const c of db.containers || []) {
      const pk = c.partitionKey || "/id";
      if (!database.collection(c.id).read()) {
        database.collections.create({ id: c.id, partitionKey: { paths: [pk], kind: "Hash" } });
      }
      ranges.set(`${db.id}/${c.id}`, Math.max(1, c.ranges || 1));
      const documents = database.collection(c.id).documents;
      for (const doc of c.documents || []) {
        documents.create({ ...doc, _attachments: "attachments/" });
      }
    }
  }
}

// ---- partition key ranges -------------------------------------------------------

function rangeCount(dbId, collId) {
  return ranges.get(`${dbId}/${collId}`) || 1;
}

function boundary(i, n) {
  if (i === 0) return "";
  if (i === n) return "FF";
  return Math.floor((i * 255) / n).toString(16).toUpperCase().padStart(2, "0");
}

function rangeList(dbId, collId) {
  const n = rangeCount(dbId, collId);
  const list = [];
  for (let i = 0; i < n; i += 1) {
    list.push({
      id: String(i),
      _rid: `range${i}`,
      minInclusive: boundary(i, n),
      maxExclusive: boundary(i + 1, n),
      ridPrefix: i,
      throughputFraction: 1 / n,
      status: "online",
      parents: [],
      _etag: `"range-${i}"`,
      _ts: Math.floor(Date.now() / 1000),
    });
  }
  return list;
}

function fnv1a(text) {
  let h = 0x811c9dc5;
  for (const byte of Buffer.from(text, "utf8")) {
    h ^= byte;
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return h;
}

function rangeOf(doc, pkPath, n) {
  let v = doc;
  for (const key of pkPath.slice(1).split("/")) v = v == null ? undefined : v[key];
  return fnv1a(JSON.stringify(v === undefined ? null : v)) % n;
}

// ---- queries the server cannot run itself ----------------------------------------

const DISTINCT = /^\s*SELECT\s+DISTINCT\s+/i;

function canonical(v) {
  if (Array.isArray(v)) return `[${v.map(canonical).join(",")}]`;
  if (v && typeof v === "object") {
    return `{${Object.keys(v).sort().map(k => `${JSON.stringify(k)}:${canonical(v[k])}`).join(",")}}`;
  }
  return JSON.stringify(v);
}

// Queries by their text, compiled once: compiling one costs the server far
// more than running it, and would make the server, not the client, the slow
// part of every benchmark with requests side by side.
const compiledQueries = new Map();
function compiled(text) {
  let query = compiledQueries.get(text);
  if (query === undefined) {
    query = makeQuery(text);
    compiledQueries.set(text, query);
  }
  return query;
}

// A query over the documents of one range, or a DISTINCT query: returns
// {status, body, continuation}.
function runQuery(dbId, collId, body, rangeId, maxItemCount, continuation) {
  const collection = account.database(dbId).collection(collId);
  const props = collection.read();
  if (!props) return { status: 404, body: { code: "NotFound", message: "Resource Not Found" } };
  let docs = [...collection.documents._data.values()].map(item => item.read());
  if (rangeId !== null) {
    const n = rangeCount(dbId, collId);
    const index = /^\d+$/.test(rangeId) ? Number(rangeId) : -1;
    if (index < 0 || index >= n) {
      return { status: 410, body: { code: "Gone", message: `Partition key range ${rangeId} is gone` } };
    }
    const pkPath = ((props.partitionKey || {}).paths || ["/id"])[0];
    docs = docs.filter(d => rangeOf(d, pkPath, n) === index);
  }
  const distinct = DISTINCT.test(body.query);
  const text = distinct ? body.query.replace(DISTINCT, "SELECT ") : body.query;
  let query;
  try {
    query = compiled(text);
  } catch (err) {
    return { status: 400, body: { code: "BadRequest", message: err.message } };
  }
  const options = { parameters: body.parameters };
  try {
    if (!distinct) {
      const out = query.exec(docs, { ...options, maxItemCount, continuation });
      return { status: 200, items: out.result, continuation: out.continuation };
    }
    const seen = new Set();
    const all = [];
    for (const item of query.exec(docs, options).result) {
      const key = canonical(item);
      if (!seen.has(key)) {
        seen.add(key);
        all.push(item);
      }
    }
    const offset = continuation && Number.isInteger(continuation.offset) ? continuation.offset : 0;
    const end = maxItemCount > 0 ? offset + maxItemCount : all.length;
    return {
      status: 200,
      items: all.slice(offset, end),
      continuation: end < all.length ? { offset: end } : null,
    };
  } catch (err) {
    return { status: 400, body: { code: "BadRequest", message: err.message } };
  }
}

// ---- cross-partition queries run by the gateway ---------------------------------------

const GATEWAY_REFUSAL =
  "The provided cross partition query can not be directly served by the gateway. This is a first chance " +
  "(internal) exception that all newer clients will know how to handle gracefully. This exception is traced, " +
  "but unless you see it bubble up as an exception (which only happens on older SDK clients), then you can " +
  "safely ignore this message.";

// What of a query the gateway cannot run over every partition itself, read
// from its text with string literals left out.
function queryFeatures(text) {
  const bare = text.replace(/'(?:[^'\\]|\\.)*'|"(?:[^"\\]|\\.)*"/g, "''");
  return {
    top: /^\s*SELECT\s+(DISTINCT\s+)?TOP\s/i.test(bare),
    orderBy: /\bORDER\s+BY\b/i.test(bare),
    offsetLimit: /\bOFFSET\s+\S+\s+LIMIT\b/i.test(bare),
    distinct: DISTINCT.test(bare),
    groupBy: /\bGROUP\s+BY\b/i.test(bare),
    aggregate: /\b(COUNT|SUM|MIN|MAX|AVG)\s*\(/i.test(bare),
  };
}

function gatewayCannotRun(text) {
  return Object.values(queryFeatures(text)).some(Boolean);
}

// The query plan of a query that the gateway runs itself: nothing for the
// client to do but read the pages.
function simplePlan(text, dbId, collId) {
  const list = rangeList(dbId, collId);
  return {
    partitionedQueryExecutionInfoVersion: 2,
    queryInfo: {
      distinctType: "None",
      top: null,
      offset: null,
      limit: null,
      orderBy: [],
      orderByExpressions: [],
      groupByExpressions: [],
      groupByAliases: [],
      aggregates: [],
      groupByAliasToAggregateType: {},
      rewrittenQuery: "",
      hasSelectValue: /^\s*SELECT\s+VALUE\s/i.test(text),
      hasNonStreamingOrderBy: false,
    },
    queryRanges: [{
      min: list[0].minInclusive,
      max: list[list.length - 1].maxExclusive,
      isMinInclusive: true,
      isMaxInclusive: false,
    }],
  };
}

// One page of a query over the whole container: from the range the
// continuation names (the first one without), returns {status, body, items,
// continuation}.
function runAcrossRanges(dbId, collId, body, maxItemCount, continuation) {
  const list = rangeList(dbId, collId);
  let index = 0;
  let token = null;
  if (continuation !== null) {
    const range = continuation && continuation.range;
    index = range ? list.findIndex(r => r.minInclusive === range.min) : -1;
    if (index < 0) return { status: 400, body: { code: "BadRequest", message: "invalid continuation token" } };
    token = continuation.token === undefined ? null : continuation.token;
  }
  const out = runQuery(dbId, collId, body, String(index), maxItemCount, token);
  if (out.status !== 200) return out;
  const at = out.continuation ? index : index + 1;
  const next = at < list.length
    ? { token: out.continuation || null, range: { min: list[at].minInclusive, max: list[at].maxExclusive } }
    : null;
  return { status: 200, items: out.items, continuation: next };
}

// ---- faults -------------------------------------------------------------------------

// A fault applies to requests whose path starts with "path" (decoded, e.g.
// "/dbs/app/colls/orders"), and, when given, whose method is "method" and whose
// query flag equals "query". With "nth" it fires only on the nth such request
// since the faults were set; otherwise on every one. It waits "delay_ms", then
// answers "status" with {"code", "message"} or with the raw "body" (as text/html),
// or, with neither, lets the request through.
function matchFault(req, path, isQuery) {
  for (const f of faults) {
    if (f.path !== undefined && !path.startsWith(f.path)) continue;
    if (f.method !== undefined && f.method !== req.method) continue;
    if (f.query !== undefined && f.query !== isQuery) continue;
    f.seen = (f.seen || 0) + 1;
    if (f.nth !== undefined && f.nth !== f.seen) continue;
    return f;
  }
  return null;
}

// ---- serving ----------------------------------------------------------------------

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on("data", c => chunks.push(c));
    req.on("end", () => resolve(Buffer.concat(chunks)));
    req.on("error", reject);
  });
}

function send(res, status, body, headers = {}) {
  if (res.writableEnded || res.destroyed) return;
  res.statusCode = status;
  for (const [k, v] of Object.entries(headers)) res.setHeader(k, v);
  if (!res.hasHeader("content-type")) res.setHeader("content-type", "application/json");
  res.setHeader("x-ms-activity-id", crypto.randomUUID());
  res.setHeader("x-ms-request-charge", "1");
  res.end(typeof body === "string" ? body : JSON.stringify(body));
}

function reasonCode(status) {
  return (http.STATUS_CODES[status] || "Error").replace(/[^A-Za-z]/g, "");
}

async function control(req, res, path, raw) {
  const body = raw.length ? JSON.parse(raw.toString("utf8")) : {};
  if (req.method === "POST" && path === "/_test/reset") reset();
  else if (req.method === "POST" && path === "/_test/seed") seed(body);
  else if (req.method === "PUT" && path === "/_test/faults") faults = (body.faults || []).map(f => ({ ...f }));
  else if (req.method === "PUT" && path === "/_test/config") {
    if (Number.isInteger(body.default_page_size)) defaultPageSize = body.default_page_size;
    if (Number.isInteger(body.page_cap)) pageCap = body.page_cap;
  } else if (req.method === "GET" && path === "/_test/requests") return send(res, 200, { requests });
  else if (req.method === "DELETE" && path === "/_test/requests") requests = [];
  else return send(res, 404, { code: "NotFound", message: `no control ${req.method} ${path}` });
  return send(res, 200, { ok: true });
}

function header(req, name) {
  const v = req.headers[name];
  return v === undefined ? null : String(v);
}

async function serve(req, res) {
  const url = new URL(req.url, "http://local");
  let path = url.pathname.replace(/\/+$/, "") || "/";
  const raw = await readBody(req);
  if (path.startsWith("/_test/")) return control(req, res, path, raw);

  const isQuery =
    req.method === "POST" &&
    ((header(req, "x-ms-documentdb-isquery") || "").toLowerCase() === "true" ||
      header(req, "content-type") === "application/query+json");
  const rangeId = header(req, "x-ms-documentdb-partitionkeyrangeid");
  const contHeader = header(req, "x-ms-continuation");
  const maxHeader = header(req, "x-ms-max-item-count");
  const entry = {
    method: req.method,
    path: decodeURIComponent(path),
    query: isQuery,
    range: rangeId,
    continuation: contHeader !== null,
    max_item_count: maxHeader,
    authorization: header(req, "authorization"),
    status: 0,
    count: null,
  };
  requests.push(entry);
  const reply = (status, body, headers) => {
    entry.status = status;
    if (body && typeof body === "object" && typeof body._count === "number") entry.count = body._count;
    send(res, status, body, headers);
  };

  const fault = matchFault(req, entry.path, isQuery);
  if (fault && fault.delay_ms) await new Promise(r => setTimeout(r, fault.delay_ms));
  if (fault && fault.body !== undefined) {
    return reply(fault.status || 200, fault.body, { "content-type": "text/html" });
  }
  if (fault && fault.status) {
    return reply(fault.status, { code: reasonCode(fault.status), message: fault.message || "" });
  }

  let maxItemCount = maxHeader === null ? defaultPageSize : parseInt(maxHeader, 10);
  if (!(maxItemCount > 0)) maxItemCount = defaultPageSize;
  if (pageCap > 0) maxItemCount = Math.min(maxItemCount, pageCap);
  let continuation = null;
  if (contHeader !== null) {
    try {
      continuation = JSON.parse(contHeader);
    } catch (err) {
      return reply(400, { code: "BadRequest", message: "invalid continuation token" });
    }
  }

  // Range listings and range-addressed or DISTINCT queries are ours.
  const pk = /^\/dbs\/([^/]+)\/colls\/([^/]+)\/pkranges$/.exec(path);
  if (pk && req.method === "GET") {
    const [dbId, collId] = [decodeURIComponent(pk[1]), decodeURIComponent(pk[2])];
    if (!account.database(dbId).collection(collId).read()) {
      return reply(404, { code: "NotFound", message: "Resource Not Found" });
    }
    const list = rangeList(dbId, collId);
    return reply(200, { _rid: "", PartitionKeyRanges: list, _count: list.length }, { "x-ms-item-count": String(list.length) });
  }
  const docs = /^\/dbs\/([^/]+)\/colls\/([^/]+)\/docs$/.exec(path);
  if (docs && isQuery) {
    let body;
    try {
      body = JSON.parse(raw.toString("utf8"));
    } catch (err) {
      return reply(400, { code: "BadRequest", message: "The request body is not valid JSON" });
    }
    if (typeof body.query !== "string") return reply(400, { code: "BadRequest", message: "missing query" });
    const [dbId, collId] = [decodeURIComponent(docs[1]), decodeURIComponent(docs[2])];
    if (!account.database(dbId).collection(collId).read()) {
      return reply(404, { code: "NotFound", message: "Resource Not Found" });
    }
    const crossPartition = (header(req, "x-ms-documentdb-query-enablecrosspartition") || "").toLowerCase() === "true";
    if ((header(req, "x-ms-cosmos-is-query-plan-request") || "").toLowerCase() === "true") {
      if (gatewayCannotRun(body.query)) {
        const message = "the test server plans only queries that the gateway runs itself";
        return reply(400, { code: "BadRequest", message });
      }
      return reply(200, simplePlan(body.query, dbId, collId));
    }
    if (rangeId === null && crossPartition) {
      if (gatewayCannotRun(body.query)) {
        return reply(400, { code: "BadRequest", message: `${GATEWAY_REFUSAL}\r\nActivityId: ${crypto.randomUUID()}` },
          { "x-ms-substatus": "1004" });
      }
      const out = runAcrossRanges(dbId, collId, body, maxItemCount, continuation);
      if (out.status !== 200) return reply(out.status, out.body);
      const headers = { "x-ms-item-count": String(out.items.length) };
      if (out.continuation) headers["x-ms-continuation"] = JSON.stringify(out.continuation);
      return reply(200, { _rid: "", Documents: out.items, _count: out.items.length }, headers);
    }
    if (rangeId !== null || DISTINCT.test(body.query)) {
      const out = runQuery(dbId, collId, body, rangeId, maxItemCount, continuation);
      if (out.status !== 200) return reply(out.status, out.body);
      const headers = { "x-ms-item-count": String(out.items.length) };
      if (out.continuation) headers["x-ms-continuation"] = JSON.stringify(out.continuation);
      return reply(200, { _rid: "", Documents: out.items, _count: out.items.length }, headers);
    }
  }

  // Everything else goes to the server's own handlers, with the page size set.
  req.headers["x-ms-max-item-count"] = String(maxItemCount);
  const route = routes(req);
  if (!route) return reply(400, { code: "BadRequest", message: "no route" });
  const [params, handler] = route;
  const bodyReq = Object.assign(require("stream").Readable.from([raw], { objectMode: false }), { headers: req.headers, method: req.method, url: req.url });
  const captured = { statusCode: 200, headers: {} };
  const fakeRes = {
    get statusCode() { return captured.statusCode; },
    set statusCode(v) { captured.statusCode = v; },
    setHeader(k, v) { captured.headers[k.toLowerCase()] = v; },
  };
  let body;
  try {
    body = await handler(account, bodyReq, fakeRes, params);
  } catch (err) {
    captured.statusCode = err instanceof SyntaxError ? 400 : 500;
    body = { code: reasonCode(captured.statusCode), message: err.message };
  }
  if (body === undefined || body === null) body = {};
  if (captured.statusCode > 399 && !body.message) {
    body = { code: reasonCode(captured.statusCode), message: captured.statusCode === 404 ? "Resource Not Found" : "" };
  }
  if (body._etag) captured.headers.etag = body._etag;
  return reply(captured.statusCode, body, captured.headers);
}

function handle(req, res) {
  serve(req, res).catch(err => {
    send(res, 500, { code: "InternalServerError", message: String(err && err.message) });
  });
}

// ---- start ----------------------------------------------------------------------------

function arg(name) {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : undefined;
}

const cert = arg("--cert");
const key = arg("--key");
const plain = http.createServer({ keepAlive: true }, handle);
const secure = cert && key ? https.createServer({ cert: fs.readFileSync(cert), key: fs.readFileSync(key) }, handle) : null;

plain.listen(0, HOST, () => {
  const done = () => {
    process.stdout.write(`ports ${plain.address().port} ${secure ? secure.address().port : 0}\n`);
  };
  if (secure) secure.listen(0, HOST, done);
  else done();
});

process.stdin.on("data", () => {});
process.stdin.on("end", () => process.exit(0));
process.stdin.on("error", () => process.exit(0));
