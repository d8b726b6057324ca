#pragma once
// The records of the trace model: a trace with its lanes and blocks, an error
// rule with its JSON form, and what one follow asks for (TraceSpec). Plain
// values only, so that code that keeps or shows them (the history store, the
// panels) needs nothing of the follow itself (services/trace.hpp).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/shared.hpp"
#include "services/discover_records.hpp"

namespace services::trace {

enum class LaneStatus : std::uint8_t { Reached, Awaiting, OffPath, Failed };

// A document as fetched: it never changes afterwards, so every copy of a block
// (and of the lane and trace around it) shares it, and two blocks that hold the
// same document compare it at once. It reads as the JSON value itself.
using Document = platform::Shared<nlohmann::json>;

struct Block {
  std::string id, label;
  std::optional<std::int64_t> time;
  std::string time_text;
  std::vector<std::pair<std::string, std::string>> facts;
  std::string container, key_text;
  Document doc;
  bool operator==(const Block&) const = default;
};
struct Lane {
  std::string name;
  std::optional<std::string> detail;
  std::vector<Block> blocks;
  LaneStatus status = LaneStatus::Reached;
  std::optional<std::string> error;
  bool operator==(const Lane&) const = default;
};
struct Trace {
  std::string value, key;
  std::vector<Lane> lanes;
  std::optional<std::pair<std::int64_t, std::int64_t>> span;
  std::uint64_t total = 0;
  std::vector<std::pair<std::string, std::uint64_t>> matches;
  bool fragment = false;
  bool operator==(const Trace&) const = default;
};
struct ErrorRule {
  std::string field, display, value;
  std::string label() const;
  bool operator==(const ErrorRule&) const = default;
};
struct TraceSpec {
  discover::KeyCandidate key;
  std::string value, time_field, label_field;
  std::vector<std::string> fact_fields;
  bool operator==(const TraceSpec&) const = default;
};

// The JSON form of an error rule (keys "display", "field", "value").
nlohmann::json to_json(const ErrorRule&);
std::optional<ErrorRule> rule_from_json(const nlohmann::json&);

}  // namespace services::trace
