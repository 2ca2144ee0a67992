#!/usr/bin/env bash
# Sets up, builds and runs every test: the host's unit tests (CTest), the
# code checks (scripts/lint.sh), the pure page modules (node), the page in
# headless Chromium, and the real program under Xvfb driven through
# WebKitWebDriver. Ends with one line "N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"

scripts/setup.sh || exit 1
scripts/build.sh || exit 1
npx vite build --mode test --logLevel warn || exit 1

export ORVANTILE_ROOT="$root"
export ORVANTILE_BIN="$root/build/src/main/orvantile"
export ORVANTILE_DIST="$root/dist"
export ORVANTILE_TEST_DIST="$root/build/test-dist"

passed=0; failed=0; logs="$root/build/test-logs"; mkdir -p "$logs"

count_node() {  # name, tap log
  local p f
  p=$(grep -E '^# pass ' "$2" | tail -1 | awk '{print $3}'); f=$(grep -E '^# fail ' "$2" | tail -1 | awk '{print $3}')
  p=${p:-0}; f=${f:-0}
  echo "$1: $p passed, $f failed"
  passed=$((passed + p)); failed=$((failed + f))
}

echo "== host unit tests (ctest)"
ctest --test-dir build --output-on-failure -j"$(nproc)" 2>&1 | tee "$logs/ctest.log"
ct_total=$(grep -oE 'out of [0-9]+' "$logs/ctest.log" | tail -1 | awk '{print $3}')
ct_failed=$(grep -oE '[0-9]+ tests failed' "$logs/ctest.log" | tail -1 | awk '{print $1}')
ct_total=${ct_total:-0}; ct_failed=${ct_failed:-1}
passed=$((passed + ct_total - ct_failed)); failed=$((failed + ct_failed))

# The code checks count as one entry each.
echo "== code checks"
for check in format tidy eslint; do
  if scripts/lint.sh "$check" >"$logs/lint-$check.log" 2>&1; then
    echo "lint $check: passed"; passed=$((passed + 1))
  else
    tail -40 "$logs/lint-$check.log"
    echo "lint $check: failed (whole log: $logs/lint-$check.log)"; failed=$((failed + 1))
  fi
done

run_node() {  # name, folder, extra args
  local name=$1 dir=$2; shift 2
  if ! compgen -G "$dir/*.test.js" >/dev/null; then echo "$name: no tests"; return; fi
  echo "== $name"
  node --test --test-reporter=tap --test-reporter-destination="$logs/$name.tap" \
       --test-reporter=spec --test-reporter-destination=stdout "$@" "$dir"/*.test.js
  count_node "$name" "$logs/$name.tap"
}

run_node node tests/node
run_node browser tests/browser --test-concurrency=4
run_node window tests/window --test-concurrency=2

echo
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
