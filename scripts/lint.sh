#!/usr/bin/env bash
# The code checks: clang-format and clang-tidy over the host's C++, ESLint
# over the JavaScript. Each fails on any finding.
#   scripts/lint.sh [format|tidy|eslint|types]...   (default: format tidy eslint)
# `types` runs TypeScript's checker on the page's JSDoc types; it is not
# part of the default set (see docs/architecture.md).
# clang-tidy needs build/compile_commands.json (scripts/build.sh writes it).
set -uo pipefail
cd "$(dirname "$0")/.."

checks=("$@")
[ ${#checks[@]} -gt 0 ] || checks=(format tidy eslint)
status=0
for check in "${checks[@]}"; do
  case "$check" in
    format)
      mapfile -t files < <(git ls-files 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'tests/*.c')
      clang-format --style=file --dry-run --Werror "${files[@]}" || status=1 ;;
    tidy)
      python3 scripts/clang_tidy_src.py build || status=1 ;;
    eslint)
      npx --no-install eslint --max-warnings 0 . || status=1 ;;
    types)
      npx --no-install tsc -p tsconfig.json || status=1 ;;
    *)
      echo "unknown check: $check" >&2; exit 2 ;;
  esac
done
exit $status
