#!/usr/bin/env bash
# Tries qor-tracing without Azure: the local Cosmos DB test server holds a
# sample online shop (scripts/demo/shop.js), the `az` stand-in of the tests
# answers as a signed-in user with two accounts (the shop, and a finance
# account whose container refuses access until "Grant myself Data Reader"),
# and the program runs in a temporary home. Everything started here ends when
# the program exits.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/deps.sh --demo
harness=tests/harness/cosmos
if [[ ! -f $harness/node_modules/@vercel/cosmosdb-server/package.json ]]; then
  (cd "$harness" && npm ci --no-audit --no-fund --loglevel=error)
fi
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQOR_BUILD_TESTS=OFF -DQOR_BUILD_BENCH=OFF
cmake --build build/release --target qor-tracing az_fixture

demo=$(mktemp -d "${TMPDIR:-/tmp}/qor-demo-XXXXXX")
started=()
finish() {
  local pid
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${started[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$demo"
}
trap finish EXIT
trap 'exit 130' INT TERM

# One server per account, its address in $url. Each runs until its input
# ends: a pipe that this script holds open until it exits.
serve() {
  local name=$1 line="" fd
  mkfifo "$demo/$name.in"
  node "$harness/launcher.js" <"$demo/$name.in" >"$demo/$name.ports" &
  started+=($!)
  exec {fd}>"$demo/$name.in"
  for _ in $(seq 600); do
    line=$(head -n1 "$demo/$name.ports" 2>/dev/null || true)
    [[ $line == ports* ]] && break
    sleep 0.1
  done
  [[ $line == ports* ]] || { echo "demo: the Cosmos DB test server did not start" >&2; exit 1; }
  read -r _ port _ <<<"$line"
  url="http://127.0.0.1:$port/"
}
serve shop
shop_url=$url
serve finance
finance_url=$url
node scripts/demo/shop.js seed contoso-shop "$shop_url"
node scripts/demo/shop.js seed contoso-finance "$finance_url"

# The az stand-in first on the search path.
mkdir -p "$demo/az/bin" "$demo/home"
ln -s "$root/build/release/tests/harness/az/az" "$demo/az/bin/az"
node scripts/demo/shop.js scenario "$demo/az" "$shop_url" "$finance_url"
# A granted role takes a while to apply on the real service too.
node scripts/demo/shop.js lift-after-grant "$demo/az" "$finance_url" 20 &
started+=($!)

# The program asks the login shell for its search path; this one keeps ours.
cat >"$demo/shell" <<'EOF'
#!/bin/sh
shift
exec /bin/sh -c "$1"
EOF
chmod +x "$demo/shell"

echo "demo: shop at $shop_url, finance at $finance_url, home in $demo/home"
status=0
env HOME="$demo/home" XDG_CONFIG_HOME="$demo/home/.config" XDG_DATA_HOME="$demo/home/.local/share" \
  XDG_CACHE_HOME="$demo/home/.cache" PATH="$demo/az/bin:$PATH" QOR_AZ_SCENARIO="$demo/az" \
  SHELL="$demo/shell" DISABLE_UPDATE_CHECK=1 \
  build/release/qor-tracing "$@" || status=$?
exit "$status"
