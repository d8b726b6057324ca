// The history reader on arbitrary bytes, and the writer's files read back.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>

#include "check.hpp"
#include "services/history.hpp"

namespace {

namespace history = services::history;

// A store built from the fuzzer's bytes, so that the writer sees texts of every kind.
history::Store make_store(FuzzedDataProvider& in) {
  auto text = [&] { return in.ConsumeRandomLengthString(24); };
  history::Store s;
  for (int k = in.ConsumeIntegralInRange(0, 3); k > 0; --k) {
    auto& list = s.accounts[text()];
    for (int n = in.ConsumeIntegralInRange(0, 6); n > 0; --n) list.push_back({text(), text()});
  }
  for (int n = in.ConsumeIntegralInRange(0, 6); n > 0; --n) s.recent_accounts.push_back({text(), text(), text(), text()});
  for (int k = in.ConsumeIntegralInRange(0, 3); k > 0; --k) {
    auto& list = s.error_rules[text()];
    for (int n = in.ConsumeIntegralInRange(0, 4); n > 0; --n) list.push_back({text(), text(), text()});
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // Whatever the reader accepts is written again and reads back equal, byte for byte the same.
  if (auto store = history::decode(bytes)) {
    auto written = history::encode(*store);
    FUZZ_CHECK(written.has_value());
    auto again = history::decode(*written);
    FUZZ_CHECK(again.has_value() && *again == *store);
    FUZZ_CHECK(history::encode(*again) == written);
  }

  // Every file the writer produces reads back equal.
  FuzzedDataProvider in(data, size);
  const history::Store store = make_store(in);
  if (auto written = history::encode(store)) {
    auto back = history::decode(*written);
    FUZZ_CHECK(back.has_value() && *back == store);
  }
  return 0;
}
