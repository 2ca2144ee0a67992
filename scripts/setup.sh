#!/usr/bin/env bash
# Installs what building and testing Orvantile needs on Debian 12, then the
# page's npm packages. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  # build
  build-essential cmake pkg-config git
  libgtk-3-dev libwebkit2gtk-4.1-dev nlohmann-json3-dev libbrotli-dev libxtst-dev
  libgtest-dev googletest
  # checks of the host's code (scripts/lint.sh)
  clang-format clang-tidy
  # running and driving the real window in tests
  xvfb xauth dbus-x11 webkit2gtk-driver libglib2.0-bin
  # the page in a browser, fonts that cover Chinese, document tools for tests
  chromium fonts-noto-cjk poppler-utils qpdf mupdf-tools imagemagick librsvg2-bin python3-docx
  # Word documents and presentations written by another program, and reading back the text of exported PDF pictures
  libreoffice-writer-nogui libreoffice-impress-nogui tesseract-ocr
  # other readers of Office 97-2003 text, to compare with
  antiword catdoc
  # workbooks written and read back by other programs
  libreoffice-calc-nogui gnumeric python3-openpyxl python3-uno
  # genuine PDF manuals for the PDF viewer's tests and benchmark (fontconfig's comes with GTK)
  bzip2-doc fontconfig
)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Node.js and npm may come from elsewhere than Debian; take Debian's only when absent.
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi
# The mends to installed packages (npm ci applies them too; a copied
# node_modules may predate them).
node tools/package_patches.mjs
