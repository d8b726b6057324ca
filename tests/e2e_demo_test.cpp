// The whole road on the demo's data (scripts/demo/shop.js), in real windows:
// the picker signed in, an account opened, its scan and proposals, a value
// followed into a trace, a card's document copied, the rows regrouped, an
// error rule that marks cards, back to the picker and the account reopened
// from its cache, and the grant offer of the account that refuses access.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app.hpp"
#include "platform/clipboard.hpp"
#include "platform/json.hpp"
#include "services/cosmos_credential.hpp"
#include "support/az_command_lines.hpp"
#include "support/cosmos_server.hpp"
#include "support/e2e.hpp"
#include "support/fake_sign_in.hpp"
#include "ui/desktop/window.hpp"

namespace {

using namespace std::chrono_literals;
namespace lines = test_support::az_lines;
using nlohmann::json;
using test_support::az_ok;
using test_support::CosmosFault;
using test_support::CosmosServer;
using ui::desktop::Window;

const std::string SUBSCRIPTION = "sub-demo";
const std::string PRINCIPAL = "6f1c0d2e-aaaa-bbbb-cccc-0123456789ab";
const std::string FOLLOWED = "ORD-10007";  // a declined payment, then a text message that bounced

// The demo's accounts as its generator makes them.
json demo_accounts() {
  const std::string command = "node '" + std::string(QOR_SOURCE_DIR) + "/scripts/demo/shop.js' data";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return json();
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  if (pclose(pipe) != 0) return json();
  return platform::json::parse(out).value_or(json()).at("accounts");
}

std::vector<CosmosFault> faults_of(const json& account) {
  std::vector<CosmosFault> faults;
  for (const json& f : account.at("faults")) {
    CosmosFault fault;
    fault.path = f.at("path");
    fault.status = f.at("status");
    fault.message = f.at("message");
    faults.push_back(fault);
  }
  return faults;
}

// How many documents of the account name `value` anywhere.
std::size_t documents_naming(const json& account, const std::string& value) {
  std::size_t n = 0;
  for (const json& db : account.at("databases")) {
    for (const json& c : db.at("containers")) {
      for (const json& doc : c.at("documents")) n += doc.dump().find('"' + value + '"') != std::string::npos;
    }
  }
  return n;
}

void snap(Window& w, const std::string& name) {
  e2e::pump(300ms);  // the last batch on screen
  auto shot = e2e::snapshot(w, name);
  EXPECT_TRUE(shot.has_value()) << shot.error();
}

// Picks the account in a signed-in picker and opens its window.
Window& open_from_picker(Window& picker, const std::string& name) {
  const std::size_t before = ui::desktop::windows().size();
  EXPECT_TRUE(e2e::wait_for(picker, "document.querySelectorAll('.az-field select option').length === 3"));
  EXPECT_TRUE(e2e::change(picker, ".az-field select", name));
  EXPECT_TRUE(e2e::wait_for(picker, "!document.querySelector('.az-form-actions button').disabled"));
  EXPECT_TRUE(e2e::click(picker, ".az-form-actions button"));
  EXPECT_TRUE(e2e::wait_until([&] { return ui::desktop::windows().size() == before + 1; }));
  Window& opened = *ui::desktop::windows().back();
  EXPECT_TRUE(e2e::wait_painted(opened));
  return opened;
}

// The text of the chosen option of one list of the set-up panel.
std::string option_text_chosen(Window& w, int list) {
  auto text = e2e::eval(w, "document.querySelectorAll('.role-grid select')[" + std::to_string(list) +
                               "].selectedOptions[0].textContent");
  return text && text->is_string() ? text->get<std::string>() : "";
}

TEST(DemoWalk, FromThePickerToATraceAndTheGrant) {
  test_support::FakeSignIn sign_in;  // outlives the windows
  e2e::Session session;
  services::cosmos::DeveloperCredential::clear_cache();
  const json accounts = demo_accounts();
  ASSERT_EQ(accounts.size(), 2u);
  const json& shop_data = accounts.at(0);
  const json& finance_data = accounts.at(1);

  CosmosServer& shop = CosmosServer::shared();
  CosmosServer finance;
  shop.seed({{"databases", shop_data.at("databases")}});
  finance.seed({{"databases", finance_data.at("databases")}});
  finance.set_faults(faults_of(finance_data));

  // The az stand-in: signed in, one subscription with the two accounts.
  auto& az = sign_in.az();
  az.answer(lines::account_show, az_ok(R"js({"id":"sub-demo","name":"Contoso (demo)"})js"));
  az.answer(lines::token, az_ok(""));
  az.answer(lines::subscription_list, az_ok(R"js([{"id":"sub-demo","name":"Contoso (demo)"}])js"));
  json listed = json::array();
  for (const auto& [data, server] : {std::pair{&shop_data, &shop}, std::pair{&finance_data, &finance}}) {
    listed.push_back({{"name", data->at("name")},
                      {"resourceGroup", data->at("resourceGroup")},
                      {"documentEndpoint", server->http_endpoint()}});
  }
  az.answer(lines::account_list(SUBSCRIPTION), az_ok(listed.dump()));
  az.answer(lines::user, az_ok(PRINCIPAL + "\n"));
  const std::string finance_name = finance_data.at("name"), finance_group = finance_data.at("resourceGroup");
  az.answer(lines::assignment(SUBSCRIPTION, finance_group, finance_name, PRINCIPAL,
                              "/subscriptions/" + SUBSCRIPTION + "/resourceGroups/" + finance_group +
                                  "/providers/Microsoft.DocumentDB/databaseAccounts/" + finance_name),
            az_ok(R"({"id":"assignment"})"));

  // ---- the picker, signed in
  Window& picker = ui::desktop::open_window(window_config(first_window_title()), app_content());
  ASSERT_TRUE(e2e::wait_painted(picker));
  ASSERT_TRUE(e2e::wait_for(picker, "document.querySelector('.az-status')?.textContent === 'Connected: Contoso (demo)'"));
  ASSERT_TRUE(e2e::wait_for(picker, "document.querySelectorAll('.az-field select option').length === 3"));
  EXPECT_EQ(e2e::eval(picker, "[...document.querySelectorAll('.az-field select option')].map(o => o.textContent)").value(),
            json::parse(R"js(["-- choose an account --", "contoso-shop  (rg-shop-demo)",
                              "contoso-finance  (rg-finance-demo)"])js"));
  snap(picker, "demo-picker");

  // ---- connect: the scan and its proposals
  Window& w = open_from_picker(picker, "contoso-shop");
  ASSERT_TRUE(e2e::wait_for(w, "document.querySelector('.follow-panel input') !== null"));
  EXPECT_EQ(e2e::text(w, ".scan-state"), "sampled just now");
  EXPECT_EQ(e2e::text(w, ".follow-panel label"), "Follow one value of orderId");
  ASSERT_TRUE(e2e::click(w, ".topbar-tab[title^='Setup']"));
  ASSERT_TRUE(e2e::wait_for(w, "document.querySelector('.key-panel') !== null"));
  EXPECT_EQ(e2e::text(w, ".key-panel .chip.muted"), "9 containers sampled");
  EXPECT_EQ(option_text_chosen(w, 0), "orderId  \u2014  8/9 containers, values match");
  EXPECT_TRUE(option_text_chosen(w, 1).starts_with("createdAt  \u2014  ")) << option_text_chosen(w, 1);
  EXPECT_EQ(option_text_chosen(w, 2), "Cosmos container (default)");
  EXPECT_TRUE(option_text_chosen(w, 3).starts_with("status  \u2014  ")) << option_text_chosen(w, 3);
  EXPECT_EQ(e2e::text(w, ".key-summary p.meta:last-child"), "Not sampled in: shop/customers");
  EXPECT_EQ(e2e::count(w, ".container-row"), 9u);
  snap(w, "demo-setup");

  // ---- follow a value: the trace
  ASSERT_TRUE(e2e::click(w, ".topbar-tab[title^='Trace']"));
  ASSERT_TRUE(e2e::input(w, ".follow-panel input", FOLLOWED));
  ASSERT_TRUE(e2e::wait_for(w, "!document.querySelector('.follow-panel button.btn-primary').disabled"));
  ASSERT_TRUE(e2e::click(w, ".follow-panel button.btn-primary"));
  const std::size_t cards = documents_naming(shop_data, FOLLOWED);
  ASSERT_TRUE(e2e::wait_for(w, "document.querySelectorAll('.trace-panel .block').length === " + std::to_string(cards)));
  EXPECT_EQ(e2e::text(w, ".trace-panel h3"), "orderId = " + FOLLOWED);
  EXPECT_EQ(e2e::count(w, ".lane.reached"), 7u);
  EXPECT_EQ(e2e::count(w, ".lane.awaiting"), 1u);  // no return for this order
  EXPECT_NE(e2e::text(w, ".off-path").value_or("").find("shop/customers"), std::string::npos);
  EXPECT_EQ(e2e::count(w, ".block.errored"), 0u);
  ASSERT_TRUE(e2e::wait_for(w, "document.querySelector('.suggest-list') === null"));
  snap(w, "demo-trace");

  // ---- a card: its document, copied
  ASSERT_TRUE(e2e::click(w, ".block[title='failed']"));
  ASSERT_TRUE(e2e::wait_for(w, "document.querySelector('aside.doc-panel') !== null"));
  const std::string source = e2e::text(w, ".doc-panel .doc-source").value_or("");
  EXPECT_TRUE(source == "shop/payments" || source == "shop/notifications") << source;
  ASSERT_TRUE(e2e::click(w, "button.doc-copy"));
  ASSERT_TRUE(e2e::wait_for(w, "document.querySelector('button.doc-copy').textContent === 'copied'"));
  const auto copied = platform::json::parse(platform::clipboard::read_text().value_or(""));
  ASSERT_TRUE(copied.has_value());
  EXPECT_EQ(copied->at("status"), "failed");
  EXPECT_NE(copied->dump().find(FOLLOWED), std::string::npos);
  EXPECT_EQ(platform::clipboard::read_text(), e2e::text(w, "pre.doc-json"));
  snap(w, "demo-document");

  // ---- regroup the rows by status, then back to one lane per container
  ASSERT_TRUE(e2e::change(w, ".rows-pick select", "status"));
  ASSERT_TRUE(e2e::wait_for(w, "[...document.querySelectorAll('.lane-name')].some(e => e.textContent === 'failed')"));
  snap(w, "demo-rows-by-status");
  ASSERT_TRUE(e2e::change(w, ".rows-pick select", ""));
  ASSERT_TRUE(e2e::wait_for(w, "document.querySelectorAll('.lane.reached').length === 7"));

  // ---- an error rule: status = failed marks the two failed steps
  ASSERT_TRUE(e2e::click(w, ".topbar-tab[title^='Setup']"));
  ASSERT_TRUE(e2e::wait_for(w, "document.querySelector(\".field-option[title='status']\") !== null"));
  ASSERT_TRUE(e2e::click(w, ".field-option[title='status']"));
  ASSERT_TRUE(e2e::wait_for(w, "document.querySelector(\".field-option.on[title='status']\") !== null"));
  ASSERT_TRUE(e2e::input(w, ".rule-form .az-field:nth-child(2) input", "failed"));
  ASSERT_TRUE(e2e::wait_for(w, "!document.querySelector('.rule-form > button.btn').disabled"));
  ASSERT_TRUE(e2e::click(w, ".rule-form > button.btn"));
  ASSERT_TRUE(e2e::wait_for(w, "document.querySelectorAll('.rule-chip').length === 1"));
  ASSERT_TRUE(e2e::click(w, ".topbar-tab[title^='Trace']"));
  ASSERT_TRUE(e2e::wait_for(w, "document.querySelectorAll('.block.errored').length === 2"));
  EXPECT_EQ(e2e::text(w, ".trace-panel .chip.bad"), "2 errored");
  snap(w, "demo-error-rule");

  // ---- back to the picker, and the account again: its cache at once, then refreshed
  ASSERT_TRUE(e2e::click(w, ".btn-back"));
  ASSERT_TRUE(e2e::wait_for(w, "document.querySelector('.welcome') !== null"));
  // The refresh waits on a container that a follow never asks, long enough
  // for the new window to show itself on a loaded machine.
  CosmosFault slow;
  slow.path = CosmosServer::container_path("shop", "customers");
  slow.nth = 1;
  slow.delay_ms = 15000;
  shop.set_faults({slow});
  Window& again = open_from_picker(w, "contoso-shop");
  ASSERT_TRUE(e2e::wait_for(again, "document.querySelector('.follow-panel input') !== null"));
  EXPECT_EQ(e2e::text(again, ".scan-state"), "refreshing\u2026");
  // The last value is followed again at once, its failures marked by the saved rule.
  ASSERT_TRUE(e2e::wait_for(again, "document.querySelectorAll('.block.errored').length === 2"));
  snap(again, "demo-reopened");
  ASSERT_TRUE(e2e::wait_for(again, "document.querySelector('.scan-state')?.textContent === 'sampled just now'", 60s));
  shop.clear_faults();

  // ---- the account that refuses: the grant offer, and the grant
  Window& refused = open_from_picker(picker, "contoso-finance");
  ASSERT_TRUE(e2e::wait_for(refused, "document.querySelector('.main-screen .az-error') !== null"));
  const std::string failure = e2e::text(refused, ".main-screen .az-error").value_or("");
  EXPECT_TRUE(failure.starts_with("Scan failed: ")) << failure;
  EXPECT_NE(failure.find("403"), std::string::npos) << failure;
  EXPECT_EQ(e2e::text(refused, ".main-screen .panel > button.btn"), "Grant myself Data Reader");
  snap(refused, "demo-grant-offer");

  // The role takes a while: the scan after the grant is refused once more.
  CosmosFault later = faults_of(finance_data).at(0);
  later.message = "Request blocked by Auth contoso-finance : the role assignment has not taken effect yet.";
  finance.set_faults({later});
  ASSERT_TRUE(e2e::click(refused, ".main-screen .panel > button.btn"));
  ASSERT_TRUE(e2e::wait_for(refused, "document.querySelector('.main-screen .panel > p.az-hint') !== null"));
  EXPECT_EQ(e2e::text(refused, ".main-screen .panel > p.az-hint"),
            "The Data Reader role was granted. A new role can take a few minutes to apply; "
            "rescan if access is still refused.");
  ASSERT_TRUE(e2e::wait_for(refused, "document.querySelector('.main-screen .az-error').textContent.includes('not taken effect')"));
  EXPECT_EQ(e2e::count(refused, ".scan-state"), 0u);  // nothing scanned, nothing "cached"
  snap(refused, "demo-granted");

  finance.clear_faults();
  ASSERT_TRUE(e2e::wait_for(refused, "!document.querySelector('.main-screen .panel > button.btn').disabled"));
  ASSERT_TRUE(e2e::click(refused, ".main-screen .panel > button.btn"));
  ASSERT_TRUE(e2e::wait_for(refused, "document.querySelector('.main-screen .az-error') === null"));
  EXPECT_EQ(e2e::text(refused, ".scan-state"), "sampled just now");
  EXPECT_EQ(e2e::dialogs(w) + e2e::dialogs(again) + e2e::dialogs(refused), 0);
}

}  // namespace
