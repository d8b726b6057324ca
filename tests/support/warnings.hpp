/*
 * Captures warnings and worse from the default spdlog logger into a ring buffer sink holding the
 * newest 64 messages. The sink is attached on construction and detached on destruction, and
 * lines() returns the raw message texts.
 */
#pragma once
// The warnings (and worse) that the program logs while a Warnings lives.
//
//   test_support::Warnings warnings;
//   ...
//   EXPECT_EQ(warnings.lines(), std::vector<std::string>{"history: ..."});
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace test_support {

class Warnings {
 public:
  Warnings() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64)) {
    sink_->set_level(spdlog::level::warn);
    spdlog::default_logger()->sinks().push_back(sink_);
  }
  // Removes only this object's sink, so any other sinks on the default logger stay attached.
  ~Warnings() { std::erase(spdlog::default_logger()->sinks(), sink_); }
  Warnings(const Warnings&) = delete;
  Warnings& operator=(const Warnings&) = delete;

  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    // Reads the bare payload, so the level and time stamp do not appear in the text.
    for (const auto& msg : sink_->last_raw()) out.emplace_back(msg.payload.data(), msg.payload.size());
    return out;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

}  // namespace test_support
