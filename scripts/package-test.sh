#!/usr/bin/env bash
# The release the PHP way, end to end: package.xml and composer.json agree with the module's
# version, `pecl package` makes the archive, `pecl install` of that archive builds and installs
# the module into a scratch prefix (a php-config ahead on PATH names its extension directory, so
# the system's PHP is left alone), the installed module loads and reports the version, and
# configure names the Debian package of a missing library. Exits non-zero on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
work=$(mktemp -d "${TMPDIR:-/tmp}/vesk-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "package-test: $*" >&2; exit 1; }

command -v pecl >/dev/null || fail "pecl is missing (Debian: php-pear)"
php scripts/gen-package.php --check
version=$(sed -n 's/^#define PHP_VESK_VERSION "\(.*\)"$/\1/p' src/php/base/php_vesk.h)

# The archive, made from the tracked files only (a copy keeps build products of the tree out).
mkdir "$work/src"
git ls-files -z | xargs -0 tar -cf - | tar -C "$work/src" -xf -
# The archive is dated the day it is made; pecl warns about any other release date.
today=$(php -r 'echo date("Y-m-d");')
sed -i "s#<date>[^<]*</date>#<date>$today</date>#" "$work/src/package.xml"
(cd "$work/src" && pecl package package.xml >"$work/package.log" 2>&1) || { cat "$work/package.log"; fail "pecl package failed"; }
archive=$work/src/vesk-$version.tgz
[ -f "$archive" ] || fail "pecl package made no vesk-$version.tgz"
if grep -qi 'warning' "$work/package.log"; then cat "$work/package.log"; fail "pecl package warned"; fi

# pecl install with a private configuration, temp and download directories.
mkdir -p "$work/bin" "$work/prefix/ext" "$work/pear"
cat >"$work/bin/php-config" <<CONFIG
#!/bin/sh
case "\$1" in
--prefix) echo "$work/prefix"; exit 0;;
--extension-dir) echo "$work/prefix/ext"; exit 0;;
esac
exec "$(command -v php-config)" "\$@"
CONFIG
chmod +x "$work/bin/php-config"
# A private configuration: every directory pecl writes to, its registry included, is scratch.
conf=$work/pear.conf
php -r '$c = []; foreach (["php_dir", "doc_dir", "test_dir", "data_dir", "bin_dir", "ext_dir", "www_dir", "cfg_dir",
    "man_dir", "temp_dir", "download_dir", "cache_dir", "metadata_dir"] as $k) $c[$k] = "$argv[1]/$k";
    file_put_contents("$argv[1].conf", "#PEAR_Config 0.9\n" . serialize($c));' "$work/pear"
pear=(-c "$conf")
# The suite exports its checkout's revision for its own builds; an archive build has none.
if ! env -u VESK_GIT_SHA PATH="$work/bin:$PATH" MAKEFLAGS="-j${VESK_JOBS:-4}" pecl "${pear[@]}" install --nodeps "$archive" \
    >"$work/install.log" 2>&1 </dev/null; then
  tail -n 40 "$work/install.log"
  fail "pecl install failed"
fi
grep -q "install ok: channel://pecl.php.net/vesk-$version" "$work/install.log" || { tail -n 20 "$work/install.log"; fail "pecl did not report the install"; }
so=$work/prefix/ext/vesk.so
[ -f "$so" ] || { tail -n 20 "$work/install.log"; fail "pecl install left no $so"; }
info=$(php -n -d extension="$so" --ri vesk)
grep -qx "Version => $version" <<<"$info" || { echo "$info"; fail "the installed module does not report $version"; }
[ "$(php -n -d extension="$so" -r 'echo phpversion("vesk");')" = "$version" ] || fail "phpversion('vesk') is not $version"
# A build from the archive has no revision to show: no row, never a made-up one.
! grep -q '^Git SHA' <<<"$info" || { grep '^Git SHA' <<<"$info"; fail "a build from the archive reports a Git SHA"; }

# The licence and the ini file are in the archive and installed with the documentation; composer.json
# is MIT and offers users no test-only option.
listing=$(tar -tzf "$archive")
for f in LICENSE vesk.ini CHANGELOG.md; do
  grep -qx "vesk-$version/$f" <<<"$listing" || fail "the archive lacks $f"
  [ -f "$work/pear/doc_dir/vesk/$f" ] || fail "pecl install did not install $f"
done
grep -q '^MIT License' "$work/pear/doc_dir/vesk/LICENSE" || fail "LICENSE is not the MIT licence"
grep -q '<license uri="https://opensource.org/licenses/MIT">MIT License</license>' package.xml || fail "package.xml does not name the MIT licence"
php -r '$c = json_decode(file_get_contents("composer.json"), true);
  $opts = array_column($c["php-ext"]["configure-options"] ?? [], "name");
  exit(($c["license"] ?? "") === "MIT" && !in_array("enable-vesk-test-hooks", $opts, true) && ($c["php-ext"]["support-zts"] ?? null) === false && !isset($c["version"]) ? 0 : 1);' ||
  fail "composer.json must be MIT, without a version, with support-zts false and no test option"
# Every setting the module registers is in vesk.ini, with a line saying what it does.
for s in $(php -n -d extension="$so" -r 'echo implode(" ", array_keys(ini_get_all("vesk")));'); do
  grep -q "^;$s = " vesk.ini || fail "vesk.ini lacks $s"
done
# Its defaults are the real ones: with every line uncommented, the module starts without a warning
# and shows the same values in force as with no settings at all.
sed -e 's#^;\(vesk\.[a-z_.]* = \)#\1#' -e "s#^extension=vesk.so#extension=$so#" vesk.ini >"$work/vesk-defaults.ini"
with=$(php -n -c "$work/vesk-defaults.ini" --ri vesk 2>&1)
without=$(php -n -d extension="$so" --ri vesk 2>&1)
[ "$with" = "$without" ] || { diff <(echo "$without") <(echo "$with"); fail "vesk.ini's defaults differ from the module's"; }

# A missing library stops configure with the package to install.
tar -C "$work" -xzf "$archive"
out=$(cd "$work/vesk-$version" && phpize >/dev/null 2>&1 && ./configure ac_cv_lib_lz4_main=no 2>&1 || true)
grep -q 'vesk needs liblz4 (Debian: liblz4-dev)' <<<"$out" || { echo "$out" | tail -n 5; fail "configure did not name liblz4-dev"; }

echo "package-test: vesk-$version packaged, installed by pecl into a scratch prefix and loaded"
