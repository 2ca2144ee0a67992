#!/usr/bin/env bash
# Sets up, builds and starts Orvantile with the files named after it.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/setup.sh"
"$here/scripts/build.sh"
exec "$here/build/src/main/orvantile" "$@"
