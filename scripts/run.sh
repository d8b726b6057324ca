#!/usr/bin/env bash
# Builds qor-tracing and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQOR_BUILD_TESTS=OFF -DQOR_BUILD_BENCH=OFF
cmake --build build/release --target qor-tracing
exec build/release/qor-tracing "$@"
