/*
 * Drives the hostile test server from C++. The constructor starts its node script and reads its
 * port from the start-up line. setup and requests talk to its /_test control paths, and
 * one_container builds the account JSON that setup takes.
 */
#include "support/hostile_server.hpp"

#include <cstdio>
#include <stdexcept>

namespace test_support {
namespace {

// Any value that is not a string, such as null, becomes nullopt.
std::optional<std::string> text_or_none(const nlohmann::json& v) {
  if (v.is_string()) return v.get<std::string>();
  return std::nullopt;
}

}  // namespace

HostileServer::HostileServer() : process_("hostile/server.js", {}) {
  // The start-up line must read "port N". sscanf returns 1 only when N was parsed, e.g. "port
  // 40123" sets port_ to 40123.
  if (std::sscanf(process_.first_line().c_str(), "port %d", &port_) != 1) {
    throw std::runtime_error("hostile server: unexpected start-up line: " + process_.first_line());
  }
}

std::string HostileServer::endpoint() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

void HostileServer::setup(const nlohmann::json& account, const nlohmann::json& mode) {
  nlohmann::json body = account;
  // The mode travels inside the account object under "mode", overwriting any "mode" member the
  // account already had.
  body["mode"] = mode;
  NodeHarness::control(port_, "PUT", "/_test/setup", body);
}

std::vector<HostileRequest> HostileServer::requests() const {
  std::vector<HostileRequest> out;
  // at() throws if the answer lacks "requests" or an entry lacks any of the seven members. The
  // four optional ones may hold non-strings.
  const nlohmann::json answer = NodeHarness::control(port_, "GET", "/_test/requests", nullptr);
  for (const auto& r : answer.at("requests")) {
    out.push_back(HostileRequest{r.at("method"), r.at("path"), text_or_none(r.at("range")),
                                 text_or_none(r.at("continuation")), text_or_none(r.at("start_epk")),
                                 text_or_none(r.at("end_epk")), r.at("status")});
  }
  return out;
}

nlohmann::json HostileServer::one_container(const std::string& db, const std::string& coll, nlohmann::json documents,
                                            nlohmann::json ranges) {
  nlohmann::json container{{"id", coll}, {"documents", std::move(documents)}};
  // An empty ranges array leaves "ranges" out of the container altogether.
  if (!ranges.empty()) container["ranges"] = std::move(ranges);
  // E.g. "app", "orders" gives
  // {"databases":[{"id":"app","containers":[{"id":"orders","documents":[...]}]}]}.
  return {{"databases", {{{"id", db}, {"containers", {container}}}}}};
}

}  // namespace test_support
