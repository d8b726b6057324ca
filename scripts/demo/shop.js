#!/usr/bin/env node
// The demo's sample system: an online shop whose order flows leave documents in
// nine containers, each naming the order in its own way (orderId, order_id,
// OrderID, orderNumber, shipment.orderRef, reservation.orderId,
// context.orderId, subject.order_id), with times, statuses and some failures;
// and a finance account whose one container refuses the signed-in user (403)
// until a data role has been granted there.
//
//   node shop.js data                       the accounts as JSON (for tests)
//   node shop.js seed NAME URL              seeds the local Cosmos DB test server
//                                           at URL with account NAME and its faults
//   node shop.js scenario DIR SHOP FINANCE  writes DIR/answers.json: the `az`
//                                           stand-in answering as a signed-in user
//                                           with the two accounts at those endpoints
//   node shop.js lift-after-grant DIR URL SECONDS
//                                           once the role assignment shows in
//                                           DIR/calls.jsonl, waits SECONDS (a new
//                                           role takes a while to apply) and lifts
//                                           the faults of the server at URL
//
// Everything is made from fixed numbers, so every run gives the same documents.
"use strict";

const fs = require("fs");
const http = require("http");
const path = require("path");

const ORDERS = 40;
const BASE = Date.UTC(2024, 4, 6, 8, 0, 0); // 2024-05-06 08:00 UTC
const MINUTE = 60 * 1000;

// A small fixed pseudo-random sequence (a linear congruential generator).
function sequence(seed) {
  let state = seed >>> 0;
  return n => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state % n;
  };
}

const SECOND = 1000;
const iso = ms => new Date(ms).toISOString().replace(".000Z", "Z");
const pad = (n, width) => String(n).padStart(width, "0");

const CITIES = ["Lisbon", "Utrecht", "Lyon", "Graz", "Porto", "Leeds", "Malmo", "Ghent"];
const PRODUCTS = [
  ["SKU-KETTLE-01", "Kettle", 39.9],
  ["SKU-GRINDER-02", "Coffee grinder", 89.0],
  ["SKU-MUG-03", "Mug, set of 4", 24.5],
  ["SKU-SCALE-04", "Kitchen scale", 29.0],
  ["SKU-PRESS-05", "French press", 34.9],
  ["SKU-FILTER-06", "Paper filters", 6.5],
];
const CARRIERS = ["DHL", "PostNL", "UPS", "GLS"];
const WAREHOUSES = ["WH-AMS", "WH-LYS", "WH-POZ"];

function shop() {
  const next = sequence(20240506);
  const c = {
    orders: [], payments: [], shipments: [], inventory: [], notifications: [],
    returns: [], customers: [], audit: [], fraud: [],
  };
  const customers = 25;
  for (let k = 1; k <= customers; k += 1) {
    c.customers.push({
      id: `cust-${pad(k, 3)}`,
      customerId: `CUST-${1000 + k}`,
      email: `customer${k}@example.com`,
      tier: ["standard", "standard", "plus", "business"][next(4)],
      city: CITIES[next(CITIES.length)],
    });
  }

  let audits = 0;
  const audit = (order, at, type, actor) => {
    audits += 1;
    c.audit.push({
      id: `evt-${pad(audits, 4)}`,
      createdAt: iso(at + 2 * SECOND), // written just after what it records
      event: { type, actor },
      context: { orderId: order },
    });
  };
  let notes = 0;
  const notify = (order, customer, at, template, channel, status) => {
    notes += 1;
    const doc = {
      id: `msg-${pad(notes, 4)}`,
      orderNumber: order,
      recipient: { customerId: customer },
      channel,
      template,
      status,
      createdAt: iso(at + 30 * SECOND),
    };
    if (status === "failed") doc.error = "recipient unreachable";
    c.notifications.push(doc);
  };

  for (let i = 1; i <= ORDERS; i += 1) {
    const order = `ORD-${10000 + i}`;
    const customer = `CUST-${1000 + 1 + next(customers)}`;
    const placed = BASE + (i - 1) * 47 * MINUTE + next(20) * MINUTE;
    const declinedFirst = i % 7 === 0; // the first card payment fails, a retry succeeds
    const cancelled = i % 13 === 3; // both payments fail: the order is cancelled
    const smsFails = i % 6 === 1; // the shipping text message cannot be delivered
    const returned = i % 9 === 4;

    const lines = [];
    for (let n = 1 + next(3); n > 0; n -= 1) {
      const [sku, name, price] = PRODUCTS[next(PRODUCTS.length)];
      lines.push({ sku, name, quantity: 1 + next(2), price });
    }
    const total = Math.round(lines.reduce((s, l) => s + l.quantity * l.price, 0) * 100) / 100;

    const status = cancelled ? "cancelled" : returned ? "returned" : i > ORDERS - 4 ? "paid" : "delivered";
    c.orders.push({
      id: `ord-${pad(i, 4)}`,
      orderId: order,
      customer: { id: customer, city: CITIES[next(CITIES.length)] },
      status,
      total,
      currency: "EUR",
      lines,
      createdAt: iso(placed),
    });
    audit(order, placed, "order.created", "storefront");

    c.fraud.push({
      id: `chk-${pad(i, 4)}`,
      subject: { order_id: order, customer },
      score: next(100),
      verdict: cancelled ? "review" : "pass",
      createdAt: iso(placed + 20 * SECOND),
    });

    lines.forEach((line, n) => {
      c.inventory.push({
        id: `res-${pad(i, 4)}-${n + 1}`,
        sku: line.sku,
        warehouse: WAREHOUSES[next(WAREHOUSES.length)],
        quantity: line.quantity,
        state: cancelled ? "released" : "reserved",
        reservation: { orderId: order, line: n + 1 },
        createdAt: iso(placed + 40 * SECOND),
        updatedAt: placed + (cancelled ? 30 : 1) * MINUTE, // epoch milliseconds
      });
    });

    // Payments: a declined attempt first where the order says so.
    const attempts = cancelled ? ["failed", "failed"] : declinedFirst ? ["failed", "captured"] : ["captured"];
    let paidAt = placed + (1 + next(3)) * MINUTE + 5 * SECOND;
    attempts.forEach((outcome, n) => {
      const doc = {
        id: `pay-${pad(i, 4)}-${n + 1}`,
        order_id: order,
        provider: ["card", "card", "paypal", "ideal"][next(4)],
        amount: total,
        currency: "EUR",
        status: outcome,
        createdAt: iso(paidAt),
      };
      if (outcome === "failed") doc.failure = { code: "card_declined", message: "The card was declined." };
      c.payments.push(doc);
      audit(order, paidAt, outcome === "failed" ? "payment.failed" : "payment.captured", "payments");
      paidAt += 4 * MINUTE;
    });
    if (cancelled) {
      notify(order, customer, paidAt, "order_cancelled", "email", "sent");
      audit(order, paidAt + MINUTE, "order.cancelled", "payments");
      continue;
    }
    notify(order, customer, paidAt, "order_confirmation", "email", "sent");

    if (i > ORDERS - 4) continue; // paid, not shipped yet
    const shipped = placed + (18 + next(8)) * 60 * MINUTE;
    const delivered = shipped + (20 + next(30)) * 60 * MINUTE;
    c.shipments.push({
      id: `shp-${pad(i, 4)}`,
      shipment: { orderRef: order, carrier: CARRIERS[next(CARRIERS.length)] },
      trackingNumber: `TRK${pad(500000 + i * 7919, 8)}`,
      status: "delivered",
      createdAt: iso(shipped + 50 * SECOND),
      deliveredAt: iso(delivered + 10 * SECOND),
    });
    audit(order, shipped, "shipment.dispatched", "warehouse");
    notify(order, customer, shipped + 5 * MINUTE, "shipping_update", "sms", smsFails ? "failed" : "sent");
    notify(order, customer, delivered, "delivered", "email", "sent");

    if (returned) {
      const asked = delivered + 3 * 24 * 60 * MINUTE;
      c.returns.push({
        id: `ret-${pad(i, 4)}`,
        OrderID: order,
        reason: ["damaged", "wrong item", "changed mind"][next(3)],
        status: "refunded",
        createdAt: iso(asked + 45 * SECOND),
      });
      audit(order, asked, "return.requested", "support");
    }
  }

  const container = (id, documents) => ({ id, partitionKey: "/id", documents });
  return {
    name: "contoso-shop",
    resourceGroup: "rg-shop-demo",
    databases: [
      {
        id: "shop",
        containers: [
          container("orders", c.orders),
          container("payments", c.payments),
          container("shipments", c.shipments),
          container("inventory", c.inventory),
          container("notifications", c.notifications),
          container("returns", c.returns),
          container("customers", c.customers),
        ],
      },
      { id: "ops", containers: [container("audit-events", c.audit), container("fraud-checks", c.fraud)] },
    ],
    faults: [],
  };
}

function finance() {
  const ledger = [];
  for (let i = 1; i <= 20; i += 1) {
    ledger.push({
      id: `led-${pad(i, 4)}`,
      orderId: `ORD-${10000 + i}`,
      entry: "receivable",
      amount: 10 * i,
      createdAt: iso(BASE + i * 47 * MINUTE + 6 * MINUTE),
    });
  }
  return {
    name: "contoso-finance",
    resourceGroup: "rg-finance-demo",
    databases: [{ id: "finance", containers: [{ id: "ledger", partitionKey: "/id", documents: ledger }] }],
    // What the service answers a signed-in user without a data role on the account.
    faults: [
      {
        path: "/dbs/finance/colls/ledger",
        status: 403,
        message:
          "Request blocked by Auth contoso-finance : Request is blocked because principal " +
          "[4f1c0d2e-0000-4000-8000-0000000de300] does not have required RBAC permissions to perform " +
          "action [Microsoft.DocumentDB/databaseAccounts/readMetadata] on resource [dbs/finance/colls/ledger]. " +
          "Learn more: https://aka.ms/cosmos-native-rbac.",
      },
    ],
  };
}

const SUBSCRIPTION = { id: "8c3f5a4e-0000-4000-8000-0000000de300", name: "Contoso (demo)" };
const PRINCIPAL = "4f1c0d2e-0000-4000-8000-0000000de300";
const accounts = () => [shop(), finance()];

// ---- the local server -----------------------------------------------------------

function request(url, method, route, body) {
  return new Promise((resolve, reject) => {
    const req = http.request(new URL(route, url), { method, headers: { "content-type": "application/json" } }, res => {
      const chunks = [];
      res.on("data", d => chunks.push(d));
      res.on("end", () => {
        if (res.statusCode === 200) resolve();
        else reject(new Error(`${method} ${route}: ${res.statusCode} ${Buffer.concat(chunks)}`));
      });
    });
    req.on("error", reject);
    req.end(JSON.stringify(body));
  });
}

async function seed(name, url) {
  const account = accounts().find(a => a.name === name);
  if (!account) throw new Error(`no account ${name}`);
  await request(url, "POST", "/_test/seed", { databases: account.databases });
  await request(url, "PUT", "/_test/faults", { faults: account.faults });
}

// ---- the az stand-in ------------------------------------------------------------

function scenario(dir, endpoints) {
  const ok = (stdout = "") => [{ stdout, stderr: "", exit: 0 }];
  const json = value => JSON.stringify(value);
  const list = accounts().map((a, n) => ({
    name: a.name,
    resourceGroup: a.resourceGroup,
    documentEndpoint: endpoints[n],
  }));
  const token = {
    accessToken: "demo-token",
    expires_on: Math.floor(Date.now() / 1000) + 7 * 24 * 3600,
    subscription: SUBSCRIPTION.id,
    tenant: "00000000-0000-0000-0000-000000000000",
    tokenType: "Bearer",
  };
  const answers = [
    { args: ["account", "show", "--output", "json"],
      replies: ok(json({ id: SUBSCRIPTION.id, name: SUBSCRIPTION.name, user: { name: "ada@contoso.example" } })) },
    { args: ["account", "get-access-token", "--output", "none"], replies: ok() },
    { args: ["login"], replies: ok() },
    { args: ["account", "list", "--query", "[].{id:id,name:name}", "--output", "json"], replies: ok(json([SUBSCRIPTION])) },
    { args: ["cosmosdb", "list", "--subscription", SUBSCRIPTION.id, "--query",
             "[].{name:name,resourceGroup:resourceGroup,documentEndpoint:documentEndpoint}", "--output", "json"],
      replies: ok(json(list)) },
    { args: ["account", "get-access-token", "--output", "json", "--scope", "http://127.0.0.1/.default"],
      replies: ok(json(token)) },
    { args: ["ad", "signed-in-user", "show", "--query", "id", "--output", "tsv"], replies: ok(`${PRINCIPAL}\n`) },
  ];
  for (const a of list) {
    answers.push({
      args: ["cosmosdb", "sql", "role", "assignment", "create", "--subscription", SUBSCRIPTION.id,
             "--resource-group", a.resourceGroup, "--account-name", a.name,
             "--role-definition-id", "00000000-0000-0000-0000-000000000001", "--principal-id", PRINCIPAL,
             "--scope", `/subscriptions/${SUBSCRIPTION.id}/resourceGroups/${a.resourceGroup}` +
                        `/providers/Microsoft.DocumentDB/databaseAccounts/${a.name}`],
      replies: ok(json({ id: "demo-assignment", roleDefinitionId: "00000000-0000-0000-0000-000000000001" })),
    });
  }
  fs.writeFileSync(path.join(dir, "answers.json"), JSON.stringify({ answers }, null, 2));
}

async function liftAfterGrant(dir, url, seconds) {
  const log = path.join(dir, "calls.jsonl");
  const granted = () => fs.existsSync(log) && fs.readFileSync(log, "utf8").includes('"assignment","create"');
  while (!granted()) await new Promise(r => setTimeout(r, 1000));
  await new Promise(r => setTimeout(r, seconds * 1000));
  await request(url, "PUT", "/_test/faults", { faults: [] });
}

// ---- command line -----------------------------------------------------------------

async function main(argv) {
  const [command, ...args] = argv;
  if (command === "data") process.stdout.write(JSON.stringify({ accounts: accounts() }));
  else if (command === "seed" && args.length === 2) await seed(args[0], args[1]);
  else if (command === "scenario" && args.length === 3) scenario(args[0], args.slice(1));
  else if (command === "lift-after-grant" && args.length === 3) await liftAfterGrant(args[0], args[1], Number(args[2]));
  else throw new Error("usage: shop.js data | seed NAME URL | scenario DIR SHOP FINANCE | lift-after-grant DIR URL SECONDS");
}

main(process.argv.slice(2)).catch(err => {
  process.stderr.write(`shop.js: ${err.message}\n`);
  process.exit(1);
});
