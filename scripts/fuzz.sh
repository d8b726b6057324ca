#!/usr/bin/env bash
# Fuzzes every reader of the program's own files for a while.
#   scripts/fuzz.sh [SECONDS]   (default 300; the targets run side by side)
# Starts from the kept corpus fuzz/corpus/<target>/ and keeps what it finds in
# build/fuzz/corpus/<target>/; crashes are saved under build/fuzz/artifacts/.
# To keep new finds, minimise them into the kept corpus:
#   build/fuzz/<target>_fuzz -merge=1 fuzz/corpus/<target> build/fuzz/corpus/<target>
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-300}
bash scripts/deps.sh --test
bash fuzz/build.sh

mkdir -p build/fuzz/artifacts
pids=()
for target in build/fuzz/*_fuzz; do
  name=$(basename "$target" _fuzz)
  mkdir -p "build/fuzz/corpus/$name"
  "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -dict=fuzz/json.dict \
    -artifact_prefix="build/fuzz/artifacts/$name-" -print_final_stats=1 \
    "build/fuzz/corpus/$name" "fuzz/corpus/$name" >"build/fuzz/$name.log" 2>&1 &
  pids+=("$!:$name")
done

failed=0
for entry in "${pids[@]}"; do
  pid=${entry%%:*} name=${entry#*:}
  if wait "$pid"; then
    echo "$name: $(grep -m1 -E '^#[0-9]+.*DONE' "build/fuzz/$name.log" || tail -1 "build/fuzz/$name.log")"
  else
    echo "$name: FAILED (log: build/fuzz/$name.log)"
    tail -40 "build/fuzz/$name.log"
    failed=1
  fi
done
exit "$failed"
