#pragma once
// The trace model: following one key value across containers. The records it
// works on (Trace, Lane, Block, ErrorRule, TraceSpec) are in
// services/trace_records.hpp, which this header brings along.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "rt/task.hpp"
#include "services/cosmos.hpp"
#include "services/discover.hpp"
#include "services/trace_records.hpp"

namespace services::trace {

inline constexpr std::uint64_t MAX_FACTS = 3, FACT_MAX_CHARS = 28, MAX_FACT_FIELDS = 6, MAX_TRACE_DOCS = 200,
                               MAX_SUGGESTIONS = 25;
// The least length, in bytes after trimming, of a text that value suggestions look up.
inline constexpr std::size_t SUGGEST_MIN_BYTES = 4;

const nlohmann::json* lookup(const nlohmann::json& doc, std::string_view path);  // nullptr: none
std::optional<std::string> scalar_text(const nlohmann::json&);
// The instant a time field's value stands for, in epoch milliseconds; none when
// no reading accepts it.
std::optional<std::int64_t> read_time(const nlohmann::json& value);
Block build_block(const nlohmann::json& doc, const TraceSpec&, std::string_view container, std::string_view key_path,
                  std::string id);
// The same for a document that the block takes over instead of copying.
Block build_block(Document doc, const TraceSpec&, std::string_view container, std::string_view key_path,
                  std::string id);
std::string format_time(std::int64_t ms);
std::string format_gap(std::int64_t ms);
bool is_error(const nlohmann::json& doc, const std::vector<ErrorRule>&);
cosmos::Query build_query(std::string_view field_path, std::string_view value, bool fragment);
std::string sql_path(std::string_view field_path);
void sort_lanes(std::vector<Lane>&);
// Sorts blocks stably by time, blocks without a time after every timed one.
void sort_blocks(std::vector<Block>&);
Trace relane(const Trace&, std::string_view lane_field, const std::vector<std::string>& known_values);
// The blocks of a regrouped trace by group name, each group in the order its blocks were met.
using Groups = std::map<std::string, std::vector<Block>, std::less<>>;
// The lane of one group name; takes that group's blocks out of `groups`.
Lane regroup(std::string_view name, Groups& groups);
// `gate`: the permits of the window's requests (none: the connection's own).
rt::Task<Trace> run(std::string account_key, std::vector<std::string> containers, TraceSpec,
                    std::shared_ptr<rt::Semaphore> gate = nullptr);
// The trace of a follow that reached no container: one failed lane per path, in
// the given order, each with `message`.
Trace unreached(const std::vector<std::string>& containers, const TraceSpec&, const std::string& message);
rt::Task<Trace> fetch(const std::vector<std::string>& containers, const cosmos::CosmosConnection&, const TraceSpec&,
                      bool fragment);
rt::Task<std::vector<std::string>> suggest(std::string account_key, discover::KeyCandidate,
                                           std::vector<std::string> containers, std::string typed,
                                           std::shared_ptr<rt::Semaphore> gate = nullptr);

}  // namespace services::trace
