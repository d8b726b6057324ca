#!/usr/bin/env bash
# Builds everything and runs every test: once in a plain build, once under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/deps.sh --test

# Test harnesses that come from the npm registry, pinned by their lock files.
for dir in tests/harness/*/; do
  if [[ -f "$dir/package-lock.json" ]]; then
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
  fi
done

jobs=$(nproc)
werror=OFF
if [[ -n "${CI:-}" ]]; then werror=ON; fi

cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQOR_WERROR=$werror
cmake --build build/test -j "$jobs"
ctest --test-dir build/test --output-on-failure -j "$jobs"

# Sanitizer build. The real-window tests stay out of it: the web engine's own
# reports would drown ours. One stays in: an account window opened and closed
# under the sanitizers gives no report.
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQOR_WERROR=$werror \
  -DQOR_SANITIZE=ON -DQOR_BUILD_BENCH=OFF
cmake --build build/asan -j "$jobs"
LSAN_OPTIONS=suppressions=$root/tests/lsan.supp ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan --output-on-failure -j "$jobs" -LE e2e
LSAN_OPTIONS=suppressions=$root/tests/lsan.supp ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan --output-on-failure -R '^e2e_account_window_test$'

# Extra checks that need their own tool chain or sanitizer (fuzz passes over
# kept corpora, the threaded discovery under ThreadSanitizer).
for extra in scripts/test.d/*.sh; do
  [[ -e "$extra" ]] || continue
  bash "$extra"
done
echo "all test stages passed"
