#pragma once
// The account the Cosmos DB benchmarks scan and follow on the local test
// server: 4 databases of 50 containers, 20 documents each, every document
// naming one of 20 orders ("ord-1000" to "ord-1019").
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "support/cosmos_server.hpp"

namespace bench_account {

constexpr int DATABASES = 4, CONTAINERS_PER_DATABASE = 50, DOCUMENTS = 20;

// prefix followed by the number (written so that g++ 12 raises no false -Wrestrict alarm).
inline std::string numbered(const char* prefix, int i) {
  std::string out(prefix);
  out += std::to_string(i);
  return out;
}

inline std::string timestamp(int i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "2024-05-01T12:00:%02dZ", 10 + i);
  return buf;
}

inline void seed(test_support::CosmosServer& server) {
  nlohmann::json account = {{"databases", nlohmann::json::array()}};
  for (int d = 0; d < DATABASES; ++d) {
    nlohmann::json db = {{"id", numbered("db", d)}, {"containers", nlohmann::json::array()}};
    for (int c = 0; c < CONTAINERS_PER_DATABASE; ++c) {
      nlohmann::json docs = nlohmann::json::array();
      for (int i = 0; i < DOCUMENTS; ++i) {
        docs.push_back({{"id", numbered("doc-", i)},
                        {"orderId", numbered("ord-", 1000 + i)},
                        {"status", i % 3 == 0 ? "failed" : "ok"},
                        {"amount", i * 1.25},
                        {"createdAt", timestamp(i)},
                        {"customer", {{"id", numbered("cust-", i % 5)}, {"tier", "gold"}}},
                        {"lines", {{{"sku", "a"}, {"qty", 1}}, {{"sku", "b"}, {"qty", 2}}}},
                        {"flags", {{"priority", i % 2 == 0}, {"notes", nullptr}}}});
      }
      db["containers"].push_back(
          {{"id", numbered("c", c)}, {"partitionKey", "/orderId"}, {"ranges", 1}, {"documents", docs}});
    }
    account["databases"].push_back(db);
  }
  server.seed(account);
}

}  // namespace bench_account
