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

# No test may reach the machine's own `az`: every test puts its stand-in on a
# PATH of its own. To prove it, an `az` put first on PATH here logs every call
# that reaches it, and any such call fails the run at the end.
az_trap=$root/build/az-trap
rm -rf "$az_trap"
mkdir -p "$az_trap/bin"
cat > "$az_trap/bin/az" <<TRAP
#!/bin/sh
read -r caller < /proc/\$PPID/comm
printf 'az %s (started by %s)\n' "\$*" "\$caller" >> '$az_trap/calls.log'
echo "az trap: a test reached the machine's az: az \$*" >&2
exit 97
TRAP
chmod +x "$az_trap/bin/az"
export PATH="$az_trap/bin:$PATH"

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
if [[ -s "$az_trap/calls.log" ]]; then
  echo "FAILED: tests reached the machine's az:" >&2
  cat "$az_trap/calls.log" >&2
  exit 1
fi
echo "all test stages passed"
