#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/*_fuzz.cpp) with clang, libFuzzer, AddressSanitizer
# (with its leak checker) and UndefinedBehaviorSanitizer into build/fuzz/.
# Only the sources the readers need are compiled; objects are rebuilt when a
# source or any header under src/ or fuzz/ is newer than they are.
set -euo pipefail
cd "$(dirname "$0")/.."

cxx=${FUZZ_CXX:-clang++-16}
out=build/fuzz
mkdir -p "$out/obj"

flags=(
  -std=c++2b -g -O1 -Isrc -Ifuzz
  -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer
  # libstdc++ 12 offers std::expected only to a compiler that announces the
  # C++20 concepts feature in full; clang 16 implements what it needs.
  -D__cpp_concepts=202002L -Wno-macro-redefined
  $(pkg-config --cflags nlohmann_json 2>/dev/null || true)
  $(pkg-config --cflags icu-uc)
  $(pkg-config --cflags spdlog)   # the history logs a change it could not store
)
library=(
  src/platform/json.cpp src/platform/files.cpp src/platform/dirs.cpp src/platform/text.cpp
  src/services/az_json.cpp src/services/trace_rule_json.cpp
  src/services/history.cpp src/services/cache.cpp
)

newest_header=$(find src fuzz -name '*.hpp' -printf '%T@\n' | sort -n | tail -1)
stale() {  # stale OBJECT SOURCE
  [[ ! -f "$1" || "$2" -nt "$1" ]] && return 0
  (( $(stat -c %Y "$1") < ${newest_header%.*} ))
}

pids=()
objects=()
for src in "${library[@]}" fuzz/*_fuzz.cpp; do
  obj=$out/obj/$(echo "$src" | tr / _).o
  objects+=("$obj")
  if stale "$obj" "$src"; then
    "$cxx" "${flags[@]}" -c "$src" -o "$obj" &
    pids+=($!)
    # At most four compilers at once.
    if (( ${#pids[@]} >= 4 )); then wait "${pids[0]}"; pids=("${pids[@]:1}"); fi
  fi
done
for pid in "${pids[@]}"; do wait "$pid"; done

lib_objects=()
for src in "${library[@]}"; do lib_objects+=("$out/obj/$(echo "$src" | tr / _).o"); done
for target in fuzz/*_fuzz.cpp; do
  name=$(basename "$target" .cpp)
  "$cxx" -fsanitize=fuzzer,address,undefined "$out/obj/$(echo "$target" | tr / _).o" "${lib_objects[@]}" \
    $(pkg-config --libs icu-uc spdlog) -o "$out/$name"
done
echo "fuzz targets in $out: $(cd "$out" && ls *_fuzz | tr '\n' ' ')"
