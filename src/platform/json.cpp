#include "platform/json.hpp"

#include <deque>
#include <vector>

namespace platform::json {
namespace {

using nlohmann::json;

// Builds the document like nlohmann's own DOM parser, but marks repeated members.
class StrictBuilder : public nlohmann::json_sax<json> {
 public:
  json root;

  bool null() override { return put(nullptr); }
  bool boolean(bool v) override { return put(v); }
  bool number_integer(number_integer_t v) override { return put(v); }
  bool number_unsigned(number_unsigned_t v) override { return put(v); }
  bool number_float(number_float_t v, const string_t&) override { return put(v); }
  bool string(string_t& v) override { return put(std::move(v)); }
  bool binary(binary_t& v) override { return put(json::binary(std::move(v))); }

  bool start_object(std::size_t) override { return open(json::object()); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    Frame& f = stack_.back();
    f.repeated = f.value->contains(k);
    f.key = std::move(k);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error = e.what();
    return false;
  }

  std::string error;

 private:
  struct Frame {
    json* value;
    std::string key;
    bool repeated = false;
  };

  // Places a finished value into its parent (or as the root); returns where it lives.
  json* place(json&& v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    Frame& f = stack_.back();
    if (f.value->is_array()) {
      f.value->push_back(std::move(v));
      return &f.value->back();
    }
    json& slot = (*f.value)[f.key];
    slot = f.repeated ? json(json::value_t::discarded) : std::move(v);
    return &slot;
  }

  bool put(json&& v) {
    place(std::move(v));
    return true;
  }

  bool open(json&& container) {
    bool repeated = !stack_.empty() && stack_.back().value->is_object() && stack_.back().repeated;
    if (repeated) {
      // Build the repeated member's value aside; it is dropped when it closes.
      aside_.push_back(std::move(container));
      stack_.push_back({&aside_.back(), {}, false});
      aside_depth_.push_back(stack_.size());
      place_discarded();
      return true;
    }
    json* p = place(std::move(container));
    stack_.push_back({p, {}, false});
    return true;
  }

  void place_discarded() {
    Frame& parent = stack_[stack_.size() - 2];
    (*parent.value)[parent.key] = json(json::value_t::discarded);
  }

  bool close() {
    if (!aside_depth_.empty() && aside_depth_.back() == stack_.size()) {
      aside_depth_.pop_back();
      stack_.pop_back();
      aside_.pop_back();
      return true;
    }
    stack_.pop_back();
    return true;
  }

  std::vector<Frame> stack_;
  std::deque<json> aside_;  // values of repeated members, built and thrown away
  std::vector<std::size_t> aside_depth_;
};

}  // namespace

std::expected<nlohmann::json, std::string> parse(std::string_view text) {
  // nlohmann skips a byte-order mark; it is not white space, so the text holds more than one value.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(std::string("unexpected byte-order mark"));
  StrictBuilder builder;
  bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                                      /*strict=*/true, /*ignore_comments=*/false);
  if (!ok) return std::unexpected(builder.error.empty() ? std::string("invalid JSON") : builder.error);
  return std::move(builder.root);
}

namespace {

// The code unit of the \u escape at `at` (a backslash followed by u and four
// hex digits); none when there is no such escape there.
std::optional<unsigned> escaped_unit(const std::string& text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  unsigned unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const char c = text[i];
    unit <<= 4;
    if (c >= '0' && c <= '9') unit |= static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') unit |= static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') unit |= static_cast<unsigned>(c - 'A' + 10);
    else return std::nullopt;
  }
  return unit;
}

bool high_surrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool low_surrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::size_t mend_lone_surrogates(std::string& text) {
  // A backslash stands only inside a string, where it starts an escape. Going
  // from escape to escape never takes the u after an escaped backslash for one.
  std::size_t mended = 0;
  for (std::size_t at = text.find('\\'); at != std::string::npos; at = text.find('\\', at)) {
    const std::optional<unsigned> unit = escaped_unit(text, at);
    if (!unit) {
      at += 2;  // a two-character escape, or a fault the reader reports
      continue;
    }
    if (high_surrogate(*unit)) {
      const std::optional<unsigned> next = escaped_unit(text, at + 6);
      if (next && low_surrogate(*next)) {
        at += 12;  // a pair: one character
        continue;
      }
    }
    if (high_surrogate(*unit) || low_surrogate(*unit)) {
      text.replace(at + 2, 4, "FFFD");
      ++mended;
    }
    at += 6;
  }
  return mended;
}

bool has_repeated(const nlohmann::json& value) {
  if (value.is_discarded()) return true;
  if (value.is_structured()) {
    for (const auto& v : value) {
      if (has_repeated(v)) return true;
    }
  }
  return false;
}

std::expected<const nlohmann::json*, std::string> member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return std::unexpected(std::string("expected an object"));
  auto it = object.find(key);
  if (it == object.end()) return nullptr;
  if (it->is_discarded()) return std::unexpected("duplicate field `" + std::string(key) + "`");
  return &*it;
}

std::expected<std::optional<std::string>, std::string> string_member(const nlohmann::json& object,
                                                                     std::string_view key, bool required) {
  auto m = member(object, key);
  if (!m) return std::unexpected(m.error());
  if (*m == nullptr) {
    if (required) return std::unexpected("missing field `" + std::string(key) + "`");
    return std::optional<std::string>();
  }
  if (!(*m)->is_string()) return std::unexpected("invalid type for `" + std::string(key) + "`: expected a string");
  return std::optional<std::string>((*m)->get<std::string>());
}

std::string dump(const nlohmann::json& value, bool pretty) {
  return value.dump(pretty ? 2 : -1, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::strict);
}

std::string dump(const nlohmann::ordered_json& value, bool pretty) {
  return value.dump(pretty ? 2 : -1, ' ', /*ensure_ascii=*/false, nlohmann::ordered_json::error_handler_t::strict);
}

}  // namespace platform::json
