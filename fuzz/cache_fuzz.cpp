// The scan-cache reader on arbitrary bytes, and the writer's files read back.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>

#include "check.hpp"
#include "services/cache.hpp"

namespace {

namespace cache = services::cache;

// A scan built from the fuzzer's bytes, so that the writer sees texts and counts of every kind.
cache::CachedScan make_scan(FuzzedDataProvider& in) {
  auto text = [&] { return in.ConsumeRandomLengthString(24); };
  cache::CachedScan scan{in.ConsumeIntegral<std::int64_t>(), {}};
  for (int s = in.ConsumeIntegralInRange(0, 3); s > 0; --s) {
    services::cosmos::ContainerSchema schema{text(), text(), in.ConsumeIntegral<std::uint64_t>(), {}};
    for (int f = in.ConsumeIntegralInRange(0, 4); f > 0; --f) {
      services::cosmos::FieldInfo field{text(), {}, in.ConsumeIntegral<std::uint64_t>(),
                                        in.ConsumeIntegral<std::uint64_t>(), {}};
      for (int t = in.ConsumeIntegralInRange(0, 3); t > 0; --t) field.types.push_back(text());
      for (int v = in.ConsumeIntegralInRange(0, 5); v > 0; --v) field.values.insert(text());
      schema.fields.push_back(std::move(field));
    }
    scan.schemas.push_back(std::move(schema));
  }
  return scan;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // Whatever the reader accepts is written again and reads back equal, byte for byte the same.
  if (auto scan = cache::decode(bytes)) {
    auto written = cache::encode(*scan);
    FUZZ_CHECK(written.has_value());
    auto again = cache::decode(*written);
    FUZZ_CHECK(again.has_value() && *again == *scan);
    FUZZ_CHECK(cache::encode(*again) == written);
  }

  // Every file the writer produces reads back equal.
  FuzzedDataProvider in(data, size);
  const cache::CachedScan scan = make_scan(in);
  if (auto written = cache::encode(scan)) {
    auto back = cache::decode(*written);
    FUZZ_CHECK(back.has_value() && *back == scan);
  }
  return 0;
}
