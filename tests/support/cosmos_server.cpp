#include "support/cosmos_server.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace test_support {
namespace {

const std::string HARNESS = std::string(QOR_SOURCE_DIR) + "/tests/harness/cosmos";

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("cosmos test server: failed: " + command);
}

// Installs the server from the lock file when a fresh checkout lacks it.
void ensure_installed() {
  if (std::filesystem::exists(HARNESS + "/node_modules/@vercel/cosmosdb-server/package.json")) return;
  run("cd '" + HARNESS + "' && flock .npm-install.lock sh -c "
      "'test -f node_modules/@vercel/cosmosdb-server/package.json || npm ci --no-audit --no-fund --loglevel=error'");
}

// A CA and a certificate for localhost and 127.0.0.1 that it signed.
void make_certificates(const std::string& dir) {
  const std::string q = "'" + dir + "/";
  std::ofstream(dir + "/server.ext") << "subjectAltName=DNS:localhost,IP:127.0.0.1\n"
                                        "basicConstraints=CA:FALSE\n"
                                        "keyUsage=digitalSignature,keyEncipherment\n"
                                        "extendedKeyUsage=serverAuth\n";
  const std::string quiet = " >/dev/null 2>&1";
  run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 3 -subj '/CN=qor test CA'"
      " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign"
      " -keyout " + q + "ca.key' -out " + q + "ca.pem'" + quiet);
  run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj '/CN=localhost'"
      " -keyout " + q + "server.key' -out " + q + "server.csr'" + quiet);
  run("openssl x509 -req -days 3 -in " + q + "server.csr' -CA " + q + "ca.pem' -CAkey " + q + "ca.key'"
      " -CAcreateserial -extfile " + q + "server.ext' -out " + q + "server.pem'" + quiet);
}

// Reads one line from `fd`, waiting at most `timeout`.
std::string read_line(int fd, std::chrono::milliseconds timeout) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw std::runtime_error("cosmos test server: no start-up line");
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char c;
    ssize_t n = read(fd, &c, 1);
    if (n <= 0) throw std::runtime_error("cosmos test server: exited during start-up (is node installed?)");
    if (c == '\n') return line;
    line += c;
  }
}

size_t collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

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
  f.path += "/docs";
  f.query = true;
  f.nth = page;
  return f;
}

CosmosServer& CosmosServer::shared() {
  static CosmosServer server;
  server.reset();
  return server;
}

CosmosServer::CosmosServer() {
  ensure_installed();
  char tmpl[] = "/tmp/qor-cosmos-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("cosmos test server: no temporary folder");
  dir_ = tmpl;
  make_certificates(dir_);
  ca_file_ = dir_ + "/ca.pem";

  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("cosmos test server: pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  const std::string script = HARNESS + "/launcher.js";
  const std::string cert = dir_ + "/server.pem", key = dir_ + "/server.key";
  std::vector<char*> argv{const_cast<char*>("node"), const_cast<char*>(script.c_str()),
                          const_cast<char*>("--cert"), const_cast<char*>(cert.c_str()),
                          const_cast<char*>("--key"),  const_cast<char*>(key.c_str()), nullptr};
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, "node", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  if (rc != 0) throw std::runtime_error("cosmos test server: cannot start node");
  pid_ = pid;
  stdin_fd_ = in[1];

  std::string line = read_line(out[0], std::chrono::seconds(60));
  close(out[0]);
  if (std::sscanf(line.c_str(), "ports %d %d", &http_port_, &https_port_) != 2) {
    throw std::runtime_error("cosmos test server: unexpected start-up line: " + line);
  }
}

CosmosServer::~CosmosServer() {
  if (stdin_fd_ >= 0) close(stdin_fd_);  // the launcher exits when its input ends
  if (pid_ > 0) {
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  if (!dir_.empty()) {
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
  CURL* curl = curl_easy_init();
  if (curl == nullptr) throw std::runtime_error("cosmos test server: curl");
  const std::string url = "http://127.0.0.1:" + std::to_string(http_port_) + path;
  const std::string text = body.is_null() ? "" : body.dump();
  std::string answer;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  if (!text.empty()) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, text.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(text.size()));
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK || status != 200) {
    throw std::runtime_error("cosmos test server: " + method + " " + path + " failed: " + answer);
  }
  return nlohmann::json::parse(answer);
}

void CosmosServer::reset() { control("POST", "/_test/reset", nullptr); }

void CosmosServer::add_database(std::string_view id) {
  seed({{"databases", {{{"id", std::string(id)}}}}});
}

void CosmosServer::add_container(std::string_view database, const CosmosContainer& c) {
  nlohmann::json container{{"id", c.id}, {"partitionKey", c.partition_key}, {"ranges", c.ranges},
                           {"documents", c.documents}};
  seed({{"databases", {{{"id", std::string(database)}, {"containers", {container}}}}}});
}

void CosmosServer::seed(const nlohmann::json& account) { control("POST", "/_test/seed", account); }

void CosmosServer::set_faults(const std::vector<CosmosFault>& faults) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& f : faults) list.push_back(fault_json(f));
  control("PUT", "/_test/faults", {{"faults", list}});
}

void CosmosServer::set_default_page_size(int n) { control("PUT", "/_test/config", {{"default_page_size", n}}); }
void CosmosServer::set_page_cap(int n) { control("PUT", "/_test/config", {{"page_cap", n}}); }

std::vector<CosmosRequest> CosmosServer::requests() const {
  auto answer = control("GET", "/_test/requests", nullptr);
  std::vector<CosmosRequest> out;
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
