#pragma once
// The workspace of one account window on the test page, against the local
// Cosmos DB server, with a private configuration folder and a developer
// sign-in that answers the token command.
//
//   test_support::HomeWorkspace ws;       // folder, sign-in, server reset
//   ws.seed_shop();                       // shop/orders, shop/payments, shop/audit
//   auto w = ws.mount();                  // the workspace, settled: the scan is over
//   w->click("button.topbar-tab:text('⚙')");
//
// mount_unsettled() mounts it so that only what is ready at once has run: the
// first effects, up to the first wait for the sign-in or the server.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "screens/home/home.hpp"
#include "services/az.hpp"
#include "services/cosmos_credential.hpp"
#include "support/cosmos_server.hpp"
#include "support/fake_sign_in.hpp"
#include "support/temp_config.hpp"
#include "ui/test_renderer.hpp"
#include "ui/ui.hpp"

namespace test_support {

struct WorkspaceHostProps {
  ui::Signal<bool> shown;
  screens::home::HomeProps home;
  bool operator==(const WorkspaceHostProps&) const = default;
};

// Shows the workspace while `shown` holds.
inline ui::Element WorkspaceHost(ui::Scope&, const WorkspaceHostProps& p) {
  if (!p.shown.read()) return ui::el("div").cls("picker");
  return ui::component(screens::home::Home, p.home);
}

// One order flow: the order, its payment and an audit line, with times a
// minute apart. Every document names the order in its own spelling.
inline std::vector<nlohmann::json> order_docs(int n, const std::string& container) {
  std::vector<nlohmann::json> docs;
  for (int i = 0; i < n; ++i) {
    const std::string order = "ORD-" + std::to_string(1000 + i);
    const std::string minute = (i < 10 ? "0" : "") + std::to_string(i);
    if (container == "orders") {
      docs.push_back({{"id", "o" + std::to_string(i)},
                      {"orderId", order},
                      {"createdAt", "2024-05-01T10:" + minute + ":00Z"},
                      {"step", "placed"},
                      {"status", i % 4 == 3 ? "failed" : "ok"}});
    } else if (container == "payments") {
      docs.push_back({{"id", "p" + std::to_string(i)},
                      {"orderId", order},
                      {"createdAt", "2024-05-01T11:" + minute + ":00Z"},
                      {"step", "paid"},
                      {"status", "ok"}});
    } else {
      docs.push_back({{"id", "a" + std::to_string(i)}, {"line", "audit line " + std::to_string(i)}});
    }
  }
  return docs;
}

// An account whose one database holds `containers` containers, each with 20
// documents of order ids shared by all (what a scan samples, so the order id
// is the key) and then `per_container` documents of the order `value`, with
// times, steps, statuses and a few more fields: a follow of `value` brings
// containers x per_container cards.
inline nlohmann::json big_trace_seed(int containers, int per_container, const std::string& value) {
  static const char* steps[] = {"received", "validated", "reserved", "charged", "shipped"};
  static const char* statuses[] = {"ok", "ok", "ok", "retry", "error"};
  nlohmann::json list = nlohmann::json::array();
  for (int c = 0; c < containers; ++c) {
    nlohmann::json docs = nlohmann::json::array();
    char at[40];
    for (int i = 0; i < 20; ++i) {
      std::snprintf(at, sizeof at, "2024-01-14T%02d:%02d:%02dZ", c % 24, c / 24, 10 + i);
      docs.push_back({{"id", "a" + std::to_string(100 + i)},
                      {"orderId", "ORD-" + std::to_string(1000 + i)},
                      {"createdAt", at},
                      {"step", steps[i % 5]},
                      {"status", "ok"}});
    }
    for (int i = 0; i < per_container; ++i) {
      std::snprintf(at, sizeof at, "2024-01-15T10:%02d:%02d.%03dZ", (i / 60) % 60, i % 60, (c * 37 + i) % 1000);
      docs.push_back({{"id", "e" + std::to_string(1000 + i)},
                      {"orderId", value},
                      {"createdAt", at},
                      {"step", steps[i % 5]},
                      {"status", statuses[(i + c) % 5]},
                      {"amount", 12.5 + i},
                      {"attempt", i % 3},
                      {"region", c % 2 ? "westeurope" : "eastus"},
                      {"service", "svc-" + std::to_string(c)},
                      {"meta", {{"host", "node-" + std::to_string(i % 7)}, {"ver", "1.4.2"}}}});
    }
    list.push_back({{"id", "c" + std::to_string(c)}, {"partitionKey", "/id"}, {"ranges", 1}, {"documents", docs}});
  }
  return {{"databases", nlohmann::json::array({{{"id", "shop"}, {"containers", list}}})}};
}

// The nth request whose path starts with `path` waits `ms` before it is answered.
inline CosmosFault delayed_request(int nth, int ms, std::string path = "") {
  CosmosFault fault;
  fault.path = std::move(path);
  fault.nth = nth;
  fault.delay_ms = ms;
  return fault;
}

class HomeWorkspace {
 public:
  HomeWorkspace() {
    services::cosmos::DeveloperCredential::clear_cache();
    account = services::az::CosmosAccount{"shop-acct", "rg-shop", server.http_endpoint(), "sub-1"};
  }

  // shop/orders and shop/payments share the order ids; shop/audit has none.
  void seed_shop(int orders = 12) {
    server.add_container("shop", {.id = "orders", .documents = order_docs(orders, "orders")});
    server.add_container("shop", {.id = "payments", .documents = order_docs(orders, "payments")});
    server.add_container("shop", {.id = "audit", .documents = order_docs(3, "audit")});
  }

  screens::home::HomeProps props() {
    return {.account = account, .light_mode = light_mode, .on_back = [this] { ++backs; }};
  }

  // The workspace, settled: whatever it started without a timer is over.
  std::unique_ptr<ui::TestWindow> mount() {
    shown.set(true);
    return std::make_unique<ui::TestWindow>(ui::component(WorkspaceHost, {.shown = shown, .home = props()}));
  }

  // The workspace, with only what is ready at once run.
  std::unique_ptr<ui::TestWindow> mount_unsettled() {
    shown.set(false);
    auto w = std::make_unique<ui::TestWindow>(ui::component(WorkspaceHost, {.shown = shown, .home = props()}));
    shown.set(true);
    w->exec.poll();
    return w;
  }

  TempConfig config;
  FakeSignIn sign_in;
  CosmosServer& server = CosmosServer::shared();
  services::az::CosmosAccount account;
  ui::Signal<bool> light_mode{false};
  ui::Signal<bool> shown{false};
  int backs = 0;
};

}  // namespace test_support
