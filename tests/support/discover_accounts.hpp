/*
 * Builds lists of ContainerSchema for the discovery tests from random draws, without any server.
 * Texts wraps one mt19937 that produces every random choice: ids, timestamps, sentences and picks
 * from fixed pools. realistic_account seeds its own Texts, so a given seed reproduces the same
 * account with the same standard library. It builds each container's fields from simulated
 * per-document draws through sampled_field, which derives seen_in, values and distinct from them.
 * tangled_account instead fills FieldInfo directly from small name and value pools, using a seed
 * taken from the caller's engine.
 */
#pragma once
// Generated account schemas for the discovery tests and benchmark.
//
// realistic_account: containers arranged in flows of five (orders, payments,
// shipments, invoices, notifications) whose documents share order and trace ids
// under different spellings, customer ids shared across the whole account,
// status and region values that every container repeats, unique ids, times and
// free texts, numbers, flags, arrays, objects and the service's system fields.
//
// tangled_account: a few small containers drawn from a small pool of names
// (case variants, several spellings in one container, now and then the same
// name twice) and of values, so that names, shared values and chains join in
// many ways.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "services/cosmos.hpp"

namespace test_support::discover_accounts {

using services::cosmos::ContainerSchema;
using services::cosmos::FieldInfo;

// The parts joined into one text. (Appending keeps g++ 12 from a false
// overlap warning that `"literal" + std::string` raises at -O3.)
template <class... Parts>
std::string cat(const Parts&... parts) {
  // The fold expression appends each part in order; a part may be anything std::string accepts
  // with +=, such as a string, a C string or a char.
  std::string text;
  ((text += parts), ...);
  return text;
}

// A field written out by hand: `distinct` follows the values unless given.
inline FieldInfo field(std::string name, std::vector<std::string> types, std::uint64_t seen_in,
                       std::set<std::string> values, std::optional<std::uint64_t> distinct = std::nullopt) {
  // distinct is filled in after construction. Given names values {"a", "b"} and no count, it
  // becomes 2.
  FieldInfo info{std::move(name), std::move(types), seen_in, 0, std::move(values)};
  info.distinct = distinct.value_or(info.values.size());
  return info;
}

inline ContainerSchema schema(std::string database, std::string container, std::uint64_t sampled_docs,
                              std::vector<FieldInfo> fields) {
  return ContainerSchema{std::move(database), std::move(container), sampled_docs, std::move(fields)};
}

// A field made from the texts of the sampled documents that carry it (nullopt
// for a value without a text, such as a flag or an object).
inline FieldInfo sampled_field(std::string name, std::vector<std::string> types,
                               const std::vector<std::optional<std::string>>& draws) {
  // seen_in counts every draw, including nullopt ones, while values keeps only texts. For draws
  // {"x", "x", nullopt}, this gives seen_in 3, values {"x"} and distinct 1. Insertion stops at
  // MAX_FIELD_VALUES, so distinct never exceeds that cap.
  FieldInfo field;
  field.name = std::move(name);
  field.types = std::move(types);
  field.seen_in = draws.size();
  for (const auto& draw : draws) {
    if (draw && field.values.size() < services::cosmos::MAX_FIELD_VALUES) field.values.insert(*draw);
  }
  field.distinct = field.values.size();
  return field;
}

class Texts {
 public:
  explicit Texts(std::uint32_t seed) : random_(seed) {}

  // The range is 0 to n-1 inclusive; below(16) yields one of the 16 hex digits.
  std::uint64_t below(std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(random_); }
  bool chance(double p) { return std::bernoulli_distribution(p)(random_); }

  std::string hex(std::size_t digits) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < digits; ++i) text += HEX[below(16)];
    return text;
  }
  // The layout is 8-4-4-4-12 hex digits, with the third group starting with 4 and the fourth with
  // a, as a version 4 UUID does.
  std::string uuid() { return cat(hex(8), "-", hex(4), "-4", hex(3), "-a", hex(3), "-", hex(12)); }
  std::string timestamp() {
    // Days run from 1 to 28, so every date is valid. An example result is
    // "2024-03-07T09:05:33.042Z".
    const auto day = 1 + below(28), hour = below(24), minute = below(60), second = below(60), ms = below(1000);
    char text[40];
    std::snprintf(text, sizeof text, "2024-03-%02llu%s%02llu:%02llu:%02llu.%03lluZ",
                  static_cast<unsigned long long>(day), "T", static_cast<unsigned long long>(hour),
                  static_cast<unsigned long long>(minute), static_cast<unsigned long long>(second),
                  static_cast<unsigned long long>(ms));
    return text;
  }
  std::string sentence() {
    static const char* WORDS[] = {"customer", "asked", "for", "faster", "delivery", "parcel", "left", "at",
                                  "front",    "door", "call", "before", "arrival", "gift",   "wrap", "please"};
    std::string text;
    // Each sentence has 3 to 8 words, drawn with repeats from the 16-word list.
    const auto words = 3 + below(6);
    for (std::uint64_t i = 0; i < words; ++i) text += std::string(i ? " " : "") + WORDS[below(16)];
    return text;
  }
  // The engine is exposed because std::shuffle needs a uniform random bit generator, not these
  // helpers.
  std::mt19937& engine() { return random_; }

 private:
  std::mt19937 random_;
};

// Container c is role c % 5 of flow c / 5, and its database is "shop" followed by flow / 10, so 50
// containers share one database. For example, c = 12 gives "shipments-2" in "shop0".
inline std::vector<ContainerSchema> realistic_account(std::size_t containers, std::size_t fields_per_container,
                                                      std::uint32_t seed) {
  Texts texts(seed);
  static const char* ROLES[] = {"orders", "payments", "shipments", "invoices", "notifications"};
  static const char* ORDER_SPELLINGS[] = {"orderId", "order_id", "OrderId", "orderRef", "payload.orderId"};
  static const char* STATUSES[] = {"PENDING", "PROCESSING", "COMPLETED", "FAILED", "CANCELLED", "REFUNDED"};
  static const char* REGIONS[] = {"westeurope", "northeurope", "eastus2", "westus3-dr"};
  static const char* CHANNELS[] = {"web", "mobile-app", "marketplace", "call-center"};
  static const char* CURRENCIES[] = {"EUR", "USD", "GBP"};
  // Extra fields: name, kind. Kinds: u unique id, t free text, p customer-pool id,
  // e enumeration, s timestamp, n small number, m epoch milliseconds, b flag,
  // a array, o object.
  struct Extra {
    const char* name;
    char kind;
  };
  static const Extra EXTRAS[] = {
      {"email", 'u'},         {"phone", 'u'},          {"channel", 'e'},       {"priority", 'n'},
      {"sku", 'u'},           {"country", 'e'},        {"locale", 'e'},        {"agent", 'e'},
      {"attempt", 'n'},       {"retries", 'n'},        {"durationMs", 'n'},    {"errorCode", 'e'},
      {"message", 't'},       {"userAgent", 't'},      {"ip", 'u'},            {"referrer", 't'},
      {"campaign", 'e'},      {"warehouse", 'e'},      {"carrier", 'e'},       {"trackingNumber", 'u'},
      {"invoiceNumber", 'u'}, {"taxRate", 'n'},        {"discount", 'n'},      {"couponCode", 'u'},
      {"paymentMethod", 'e'}, {"cardLast4", 'n'},      {"authCode", 'u'},      {"settledAt", 's'},
      {"shippedAt", 's'},     {"deliveredAt", 's'},    {"address", 'o'},       {"address.city", 'e'},
      {"address.zip", 'n'},   {"address.street", 't'}, {"isGift", 'b'},        {"lines", 'a'},
      {"note", 't'},          {"reviewedBy", 'p'},     {"expiresAt", 'm'},     {"batch", 'n'},
      {"score", 'n'},         {"segment", 'e'},        {"notifiedAt", 's'},    {"template", 'e'},
      {"flags", 'a'},         {"dispute", 'o'},        {"dispute.reason", 't'}, {"legacyRef", 'u'},
  };
  constexpr std::size_t FLOW = 5, DOCS = 20, POOL_PER_FLOW = 40, CUSTOMERS = 2000, HOSTS = 200;

  // The customer pool is drawn once before any container, so customerId and reviewedBy values
  // repeat across the whole account.
  std::vector<std::string> customers(CUSTOMERS);
  for (auto& id : customers) id = texts.uuid();
  std::vector<ContainerSchema> schemas;
  std::vector<std::string> orders, traces;
  for (std::size_t c = 0; c < containers; ++c) {
    const std::size_t flow = c / FLOW, role = c % FLOW;
    // A fresh pool of 40 order ids and traces is drawn at the start of each flow, so its five
    // containers share them. Flow 3 with k = 7 gives "ORD-100003-10007".
    if (role == 0) {
      orders.clear();
      traces.clear();
      for (std::size_t k = 0; k < POOL_PER_FLOW; ++k) {
        orders.push_back(cat("ORD-", std::to_string(100000 + flow), "-", std::to_string(10000 + k)));
        traces.push_back(texts.hex(32));
      }
    }
    ContainerSchema schema{cat("shop", std::to_string(flow / 10)), cat(ROLES[role], "-", std::to_string(flow)),
                           DOCS, {}};
    // Each of the 20 simulated documents carries the field with probability `presence`, so seen_in
    // lies between 0 and 20.
    auto draws = [&](auto make, double presence = 1.0) {
      std::vector<std::optional<std::string>> out;
      for (std::size_t d = 0; d < DOCS; ++d) {
        if (presence >= 1.0 || texts.chance(presence)) out.push_back(make());
      }
      return out;
    };
    // pick returns a generator that chooses a uniform element; the lists it refers to outlive
    // every use.
    auto pick = [&](const auto& list) { return [&] { return std::optional<std::string>(list[texts.below(std::size(list))]); }; };
    auto& fields = schema.fields;
    auto add = [&](std::string name, std::vector<std::string> types, std::vector<std::optional<std::string>> d) {
      // A field that no document drew is left out entirely.
      if (!d.empty()) fields.push_back(sampled_field(std::move(name), std::move(types), d));
    };
    const std::vector<std::string> STRING{"string"}, NUMBER{"number"};
    add("id", STRING, draws([&] { return std::optional(texts.uuid()); }));
    // Each role spells the order id differently; payments uses "order_id" and notifications uses
    // "payload.orderId".
    add(ORDER_SPELLINGS[role], STRING, draws(pick(orders)));
    // Notifications store the same trace values under a different name.
    add(role == 4 ? "correlationId" : "traceId", STRING, draws(pick(traces), 0.9));
    add("customerId", STRING, draws(pick(customers), 0.95));
    add("status", STRING, draws(pick(STATUSES)));
    add("region", STRING, draws(pick(REGIONS)));
    add("createdAt", STRING, draws([&] { return std::optional(texts.timestamp()); }));
    add("updatedAt", STRING, draws([&] { return std::optional(texts.timestamp()); }, 0.7));
    add("amount", NUMBER, draws([&] { return std::optional(cat(std::to_string(texts.below(100000)), ".5")); }));
    add("currency", STRING, draws(pick(CURRENCIES)));
    // Object and flag fields count toward seen_in but have no values.
    add("meta", {"object"}, draws([] { return std::optional<std::string>(); }));
    add("meta.source", STRING, draws([&] { return std::optional(cat(ROLES[role], "-service")); }));
    add("meta.host", STRING, draws([&] { return std::optional(cat("host-", std::to_string(texts.below(HOSTS)), ".svc.internal")); }));
    add("meta.version", NUMBER, draws([&] { return std::optional(std::to_string(1 + texts.below(3))); }));
    add("isTest", {"bool"}, draws([] { return std::optional<std::string>(); }));
    add("_ts", NUMBER, draws([&] { return std::optional(std::to_string(1709251200 + texts.below(2419200))); }));
    add("_rid", STRING, draws([&] { return std::optional(cat(texts.hex(16), "==")); }));
    add("_self", STRING, draws([&] { return std::optional(cat("dbs/x/colls/y/docs/", texts.hex(16))); }));
    add("_etag", STRING, draws([&] { return std::optional(cat("\"", texts.uuid(), "\"")); }));
    add("_attachments", STRING, draws([] { return std::optional<std::string>("attachments/"); }));
    // The extras are shuffled per container so that containers get different subsets. The loop
    // stops once fields reach fields_per_container, so a limit at or below the base fields (up to
    // twenty) adds no extras. An extra that draws nothing still uses up its turn.
    std::vector<std::size_t> extras(std::size(EXTRAS));
    for (std::size_t k = 0; k < extras.size(); ++k) extras[k] = k;
    std::shuffle(extras.begin(), extras.end(), texts.engine());
    for (std::size_t k = 0; k < extras.size() && fields.size() < fields_per_container; ++k) {
      const Extra& extra = EXTRAS[extras[k]];
      // Presence runs from 0.30 to 0.993 in steps of 0.007.
      const double presence = 0.3 + 0.7 * static_cast<double>(texts.below(100)) / 100.0;
      switch (extra.kind) {
        case 'u': add(extra.name, STRING, draws([&] { return std::optional(texts.uuid()); }, presence)); break;
        case 't': add(extra.name, STRING, draws([&] { return std::optional(texts.sentence()); }, presence)); break;
        case 'p': add(extra.name, STRING, draws(pick(customers), presence)); break;
        // Every enumeration extra draws from CHANNELS whatever its name, so those values are
        // shared across fields and containers.
        case 'e': add(extra.name, STRING, draws(pick(CHANNELS), presence)); break;
        case 's': add(extra.name, STRING, draws([&] { return std::optional(texts.timestamp()); }, presence)); break;
        case 'n': add(extra.name, NUMBER, draws([&] { return std::optional(std::to_string(texts.below(500))); }, presence)); break;
        case 'm': add(extra.name, NUMBER, draws([&] { return std::optional(std::to_string(1709251200000 + texts.below(1u << 31))); }, presence)); break;
        case 'b': add(extra.name, {"bool"}, draws([] { return std::optional<std::string>(); }, presence)); break;
        case 'a': add(extra.name, {"array"}, draws([] { return std::optional<std::string>(); }, presence)); break;
        default: add(extra.name, {"object"}, draws([] { return std::optional<std::string>(); }, presence)); break;
      }
    }
    // Fields are listed by how often they were seen, then by name.
    std::stable_sort(fields.begin(), fields.end(), [](const FieldInfo& a, const FieldInfo& b) {
      return a.seen_in != b.seen_in ? a.seen_in > b.seen_in : a.name < b.name;
    });
    schemas.push_back(std::move(schema));
  }
  return schemas;
}

// One value taken from the caller's engine seeds Texts, so each call advances that engine once.
// Both the container count and each container's field count may be zero.
inline std::vector<ContainerSchema> tangled_account(std::mt19937& random, std::uint64_t max_containers = 8,
                                                    std::uint64_t max_fields = 8) {
  Texts texts(random());
  static const char* NAMES[] = {"UserId", "userid",   "USERID", "user_id", "orderId", "OrderID",  "order_id",
                                "traceId", "TraceID", "status", "Status",  "a.b",     "A.B",      "İd",
                                "i\xcc\x87" "d", "sessionKey", "ref",  "x"};
  // An empty second entry means the field has a single type; otherwise it gets both types.
  static const char* TYPES[][2] = {{"string", ""}, {"string", ""}, {"number", ""}, {"null", "string"},
                                   {"bool", ""},   {"object", ""}, {"array", "number"}};
  // Values come three times in four from the long pool and otherwise from the short one, so
  // containers often share values.
  std::vector<std::string> long_values, short_values{"a", "42", "open", "1234567"};
  for (int k = 0; k < 10; ++k) long_values.push_back(cat("value-", std::to_string(1000 + k)));
  long_values.push_back("0123456789ab");
  long_values.push_back("2024-03-01T10:00:00Z");

  std::vector<ContainerSchema> schemas;
  const auto containers = texts.below(max_containers + 1);
  for (std::uint64_t c = 0; c < containers; ++c) {
    ContainerSchema schema;
    schema.database = texts.chance(0.3) ? "db1" : "db0";
    // Now and then two schemas with one path.
    schema.container = cat("c", std::to_string(texts.chance(0.1) ? 0 : c));
    // sampled_docs (0 to 20) is drawn independently of the fields.
    schema.sampled_docs = texts.below(21);
    const auto fields = texts.below(max_fields + 1);
    for (std::uint64_t f = 0; f < fields; ++f) {
      FieldInfo field;
      field.name = NAMES[texts.below(std::size(NAMES))];
      const auto& kinds = TYPES[texts.below(std::size(TYPES))];
      field.types.push_back(kinds[0]);
      if (kinds[1][0] != '\0') field.types.push_back(kinds[1]);
      // Up to 6 draws go into a set, so duplicates collapse and distinct can be smaller than the
      // number of draws.
      const auto values = texts.below(7);
      for (std::uint64_t v = 0; v < values; ++v) {
        const auto& pool = texts.chance(0.75) ? long_values : short_values;
        field.values.insert(pool[texts.below(pool.size())]);
      }
      field.distinct = field.values.size();
      // seen_in is at least distinct and at most 20.
      field.seen_in = std::max<std::uint64_t>(field.distinct, texts.below(21));
      schema.fields.push_back(std::move(field));
    }
    schemas.push_back(std::move(schema));
  }
  return schemas;
}

}  // namespace test_support::discover_accounts
