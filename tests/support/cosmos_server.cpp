/*
 * Starts a Node-based Cosmos DB test server once per test program and drives it through an HTTP
 * control API. The constructor installs the server's packages when they are missing, makes a
 * temporary folder holding test certificates, launches the launcher and reads both ports from its
 * first output line. Every later call (reset, seeding, faults, page settings, the request log)
 * goes through control() to the `/_test/` routes on the HTTP port. shared() keeps a single static
 * server and resets it on each call, so each test starts from an empty account. The destructor
 * stops the launcher before it deletes the folder that holds the certificate and key.
 */
#include "support/cosmos_server.hpp"
#include "support/test_ca.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace test_support {
namespace {

const std::string HARNESS = std::string(QOR_SOURCE_DIR) + "/tests/harness/cosmos";

void run(const std::string& command) {
  // std::system returns the shell's status, so any nonzero result, including a missing program or
  // a failing step inside `sh -c`, throws with the full command text.
  if (std::system(command.c_str()) != 0) throw std::runtime_error("cosmos test server: failed: " + command);
}

// Installs the server from the lock file when a fresh checkout lacks it.
void ensure_installed() {
  // This check runs without starting a shell; the server package's package.json marks a finished
  // install.
  if (std::filesystem::exists(HARNESS + "/node_modules/@vercel/cosmosdb-server/package.json")) return;
  // flock serializes test programs that install into the same folder at once, and the test is
  // repeated inside the lock so that a program that waited does not run `npm ci` again after
  // another has finished.
  run("cd '" + HARNESS + "' && flock .npm-install.lock sh -c "
      "'test -f node_modules/@vercel/cosmosdb-server/package.json || npm ci --no-audit --no-fund --loglevel=error'");
}

// Only members that are set go into the JSON; an empty path or message, status 0 and delay 0 are
// left out. For example, status_on("app", "orders", 403) gives {"path": "/dbs/app/colls/orders",
// "status": 403}.
nlohmann::json fault_json(const CosmosFault& f) {
  nlohmann::json j = nlohmann::json::object();
  if (!f.path.empty()) j["path"] = f.path;
  if (f.method) j["method"] = *f.method;
  if (f.query) j["query"] = *f.query;
  if (f.nth) j["nth"] = *f.nth;
  if (f.status) j["status"] = f.status;
  if (!f.message.empty()) j["message"] = f.message;
  if (f.body) j["body"] = *f.body;
  if (f.delay_ms) j["delay_ms"] = f.delay_ms;
  return j;
}

}  // namespace

CosmosFault CosmosFault::status_on(std::string_view db, std::string_view coll, int status, std::string message) {
  CosmosFault f;
  f.path = CosmosServer::container_path(db, coll);
  f.status = status;
  f.message = std::move(message);
  return f;
}

CosmosFault CosmosFault::status_on_page(std::string_view db, std::string_view coll, int page, int status,
                                        std::string message) {
  CosmosFault f = status_on(db, coll, status, std::move(message));
  // Appending "/docs" narrows the path prefix to document requests, query=true keeps only queries,
  // and nth counts matching requests from 1, so page 2 faults the second query page.
  f.path += "/docs";
  f.query = true;
  f.nth = page;
  return f;
}

CosmosServer& CosmosServer::shared() {
  // The static instance starts the launcher on the first call only; the reset below runs on every
  // call, including the first.
  static CosmosServer server;
  server.reset();
  return server;
}

CosmosServer::CosmosServer() {
  ensure_installed();
  // mkdtemp fills in the trailing XXXXXX in place, so the template must be a writable array and
  // not a string literal.
  char tmpl[] = "/tmp/qor-cosmos-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("cosmos test server: no temporary folder");
  dir_ = tmpl;
  // The certificate and key land in dir_ and are handed to the launcher below as server.pem and
  // server.key.
  ca_file_ = make_test_certificates(dir_).ca_file;
  launcher_ = std::make_unique<NodeHarness>(
      "cosmos/launcher.js", std::vector<std::string>{"--cert", dir_ + "/server.pem", "--key", dir_ + "/server.key"});
  const std::string& line = launcher_->first_line();
  // The launcher's first line must read "ports HTTP HTTPS"; a line that does not yield both
  // numbers throws and shows the line it got.
  if (std::sscanf(line.c_str(), "ports %d %d", &http_port_, &https_port_) != 2) {
    throw std::runtime_error("cosmos test server: unexpected start-up line: " + line);
  }
}

CosmosServer::~CosmosServer() {
  // The launcher is stopped first so that it has finished before the folder with its files is
  // removed.
  launcher_.reset();  // the launcher exits when its input ends
  if (!dir_.empty()) {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

std::string CosmosServer::http_endpoint() const { return "http://127.0.0.1:" + std::to_string(http_port_) + "/"; }
std::string CosmosServer::https_endpoint() const { return "https://localhost:" + std::to_string(https_port_) + "/"; }

std::string CosmosServer::container_path(std::string_view db, std::string_view coll) {
  return "/dbs/" + std::string(db) + "/colls/" + std::string(coll);
}

nlohmann::json CosmosServer::control(const std::string& method, const std::string& path,
                                     const nlohmann::json& body) const {
  // All control traffic uses the HTTP port, even when a test connects over HTTPS.
  return NodeHarness::control(http_port_, method, path, body);
}

void CosmosServer::reset() { control("POST", "/_test/reset", nullptr); }

void CosmosServer::add_database(std::string_view id) {
  // The triple braces build a "databases" array holding one object that carries only the id.
  seed({{"databases", {{{"id", std::string(id)}}}}});
}

void CosmosServer::add_container(std::string_view database, const CosmosContainer& c) {
  nlohmann::json container{{"id", c.id}, {"partitionKey", c.partition_key}, {"ranges", c.ranges},
                           {"documents", c.documents}};
  // The container is nested under its database in a one-database account sent through the same
  // seed route.
  seed({{"databases", {{{"id", std::string(database)}, {"containers", {container}}}}}});
}

void CosmosServer::seed(const nlohmann::json& account) { control("POST", "/_test/seed", account); }

void CosmosServer::seed_text(const std::string& account) {
  // The text is passed through as a string and never parsed into nlohmann::json, so it is sent
  // exactly as written.
  NodeHarness::control_text(http_port_, "POST", "/_test/seed", account);
}

void CosmosServer::set_faults(const std::vector<CosmosFault>& faults) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& f : faults) list.push_back(fault_json(f));
  // The whole fault list is replaced on each call; an empty vector clears every fault.
  control("PUT", "/_test/faults", {{"faults", list}});
}

void CosmosServer::set_default_page_size(int n) { control("PUT", "/_test/config", {{"default_page_size", n}}); }
void CosmosServer::set_page_cap(int n) { control("PUT", "/_test/config", {{"page_cap", n}}); }

std::vector<CosmosRequest> CosmosServer::requests() const {
  auto answer = control("GET", "/_test/requests", nullptr);
  std::vector<CosmosRequest> out;
  // at() throws when a field is absent; range, max_item_count, authorization and count stay
  // nullopt unless the server sent a string or number for them.
  for (const auto& r : answer.at("requests")) {
    CosmosRequest q;
    q.method = r.at("method");
    q.path = r.at("path");
    q.query = r.at("query");
    if (r.at("range").is_string()) q.range = r.at("range");
    q.continuation = r.at("continuation");
    if (r.at("max_item_count").is_string()) q.max_item_count = r.at("max_item_count");
    if (r.at("authorization").is_string()) q.authorization = r.at("authorization");
    q.status = r.at("status");
    if (r.at("count").is_number()) q.count = r.at("count").get<std::int64_t>();
    out.push_back(std::move(q));
  }
  return out;
}

void CosmosServer::clear_requests() { control("DELETE", "/_test/requests", nullptr); }

}  // namespace test_support
