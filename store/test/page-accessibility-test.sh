#!/usr/bin/env bash
# The demo store page under axe-core and the keyboard in headless Chromium (chromium and
# chromium-driver come with ./tavik setup). axe-core, at the version below, is installed with npm
# into BUILD_DIR/npm-cache on first use.
#   page-accessibility-test.sh BUILD_DIR
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$1"
axe_version=4.10.3
cache="$build/npm-cache"
axe="$cache/node_modules/axe-core/axe.min.js"

installed_version() { node -p "require('$cache/node_modules/axe-core/package.json').version" 2>/dev/null || true; }
if [ "$(installed_version)" != "$axe_version" ]; then
  mkdir -p "$cache"
  npm install --prefix "$cache" --no-audit --no-fund --no-package-lock --silent "axe-core@$axe_version" >&2 ||
    { echo "page-accessibility-test: npm could not install axe-core@$axe_version into $cache" >&2; exit 1; }
fi
for tool in chromium chromedriver python3; do
  command -v "$tool" >/dev/null || { echo "page-accessibility-test: $tool is missing: run ./tavik setup" >&2; exit 1; }
done
exec python3 "$here/page_accessibility_test.py" "$here/../page" "$axe"
