#!/usr/bin/env bash
# Builds the benchmarks and runs each of them.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh --test
# The test servers and the JavaScript SDK that the Cosmos DB benchmarks run,
# pinned by their lock files.
for dir in tests/harness/*/ bench/js_sdk/; do
  if [[ -f "$dir/package-lock.json" ]]; then
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
  fi
done
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQOR_BUILD_TESTS=ON
cmake --build build/bench -j "$(nproc)"
for b in build/bench/bench/*_bench; do
  [[ -x "$b" ]] || continue
  echo "== $(basename "$b")"
  "$b" "$@"
done
