#!/usr/bin/env bash
# Regenerates vesk_arginfo.h from vesk.stub.php with the engine's gen_stub.php, using Debian's
# php-parser package instead of the copy gen_stub.php would download.
set -euo pipefail
cd "$(dirname "$0")/.."
gen=$(php-config --extension-dir >/dev/null 2>&1; echo "$(dirname "$(php-config --php-binary)")")
stub_src=$(ls /usr/lib/php/*/build/gen_stub.php | head -n 1)
[ -d /usr/share/php/PhpParser ] || { echo "install the php-parser package" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cp "$stub_src" "$tmp/gen_stub.php"
ver=$(grep -o '\$version = "[0-9.]*"' "$tmp/gen_stub.php" | head -n 1 | grep -o '[0-9.]*[0-9]')
mkdir -p "$tmp/PHP-Parser-$ver/lib"
ln -s /usr/share/php/PhpParser "$tmp/PHP-Parser-$ver/lib/PhpParser"
php "$tmp/gen_stub.php" -f vesk.stub.php
