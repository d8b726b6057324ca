/*
 * Starts the latency proxy script in front of the upstream server's HTTP port and learns its own
 * port from the "port N" start-up line. It sets and reads the proxy's delays and counts through
 * the /_proxy control paths.
 */
#include "support/latency_proxy.hpp"

#include <cstdio>
#include <stdexcept>

namespace test_support {

LatencyProxy::LatencyProxy(const CosmosServer& upstream)
    : process_("latency/proxy.js", {"--upstream", std::to_string(upstream.http_port())}) {
  if (std::sscanf(process_.first_line().c_str(), "port %d", &port_) != 1) {
    throw std::runtime_error("latency proxy: unexpected start-up line: " + process_.first_line());
  }
}

std::string LatencyProxy::endpoint() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

void LatencyProxy::configure(int delay_ms, const std::vector<std::pair<std::string, int>>& by_path) {
  nlohmann::json delays = nlohmann::json::array();
  // Each pair becomes {"path":..., "delay_ms":...}. An empty by_path sends an empty "delays"
  // array.
  for (const auto& [path, ms] : by_path) delays.push_back({{"path", path}, {"delay_ms", ms}});
  NodeHarness::control(port_, "PUT", "/_proxy/config", {{"delay_ms", delay_ms}, {"delays", delays}});
}

std::size_t LatencyProxy::requests() const {
  // requests and max_in_flight each make their own stats call, so two readings may come from
  // different moments.
  return NodeHarness::control(port_, "GET", "/_proxy/stats", nullptr).at("requests").get<std::size_t>();
}

std::size_t LatencyProxy::max_in_flight() const {
  return NodeHarness::control(port_, "GET", "/_proxy/stats", nullptr).at("max_in_flight").get<std::size_t>();
}

}  // namespace test_support
