#!/usr/bin/env bash
# A short fuzz pass over the kept corpus of every reader, the targets side by
# side: each kept input first, then a few seconds of mutations. New inputs go to
# a scratch folder, so the kept corpus stays as it is.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash fuzz/build.sh

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
pids=()
for target in build/fuzz/*_fuzz; do
  name=$(basename "$target" _fuzz)
  mkdir -p "$scratch/$name"
  "$target" -max_total_time="${FUZZ_SMOKE_SECONDS:-10}" -timeout=10 -rss_limit_mb=2048 -dict=fuzz/json.dict \
    -artifact_prefix="$scratch/$name-" "$scratch/$name" "fuzz/corpus/$name" >"$scratch/$name.log" 2>&1 &
  pids+=("$!:$name")
done

failed=0
for entry in "${pids[@]}"; do
  pid=${entry%%:*} name=${entry#*:}
  if wait "$pid"; then
    echo "fuzz smoke: $name $(grep -m1 -E '^#[0-9]+.*DONE' "$scratch/$name.log" || true)"
  else
    echo "fuzz smoke: $name FAILED"
    tail -40 "$scratch/$name.log"
    for crash in "$scratch/$name"-*; do
      if [[ -f "$crash" ]]; then echo "input $crash:"; od -c "$crash" | head -20; fi
    done
    failed=1
  fi
done
exit "$failed"
