#!/usr/bin/env bash
# The discovery tests under ThreadSanitizer: discovery cuts a large account into
# pieces for threads and numbers the values in shares. Only the sources that
# discovery needs are compiled, into one program in build/tsan/.
set -euo pipefail
cd "$(dirname "$0")/../.."

out=build/tsan
mkdir -p "$out/obj"
flags=(-std=c++23 -g -O1 -fsanitize=thread -fno-omit-frame-pointer -Isrc -Itests $(pkg-config --cflags icu-uc))
sources=(tests/discover_join_test.cpp tests/discover_keys_test.cpp tests/discover_roles_test.cpp
         src/services/discover*.cpp src/platform/text.cpp)

pids=()
objects=()
for src in "${sources[@]}"; do
  obj=$out/obj/$(echo "$src" | tr / _).o
  objects+=("$obj")
  g++ "${flags[@]}" -c "$src" -o "$obj" &
  pids+=("$!")
done
for pid in "${pids[@]}"; do wait "$pid"; done

g++ -fsanitize=thread "${objects[@]}" -o "$out/discover_tests" -lgtest -lgtest_main \
  $(pkg-config --libs icu-uc icu-i18n) -lpthread
TSAN_OPTIONS=halt_on_error=1:abort_on_error=1 "$out/discover_tests" --gtest_brief=1
echo "thread sanitizer: discovery tests passed"
