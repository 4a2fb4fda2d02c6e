#!/usr/bin/env bash
# Installs the build into a temporary folder as a package would (DESTDIR, prefix /usr) and runs
# what was installed there: the console program reads a code from a picture through the search
# process in libexec, also once the prefix has been moved; without the search process the
# message names both places looked in; the desktop command layer finds it the same way; the
# desktop entry is valid and names what was installed.
#
# Usage: install_test.sh CMAKE BUILD_DIR PICTURE GUI_TESTS
#   PICTURE    a test picture of the code below; GUI_TESTS the command layer's test program
set -euo pipefail
cmake=$1 build=$2 picture=$3 gui_tests=$4
app_id=org.pavon7.Configurator
# What `oathtool --totp --base32 JBSWY3DPEHPK3PXP -N @59` shows for the picture's account.
expected_code=996554

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR="$work/stage" "$cmake" --install "$build" --prefix /usr >"$work/install.log" ||
    { cat "$work/install.log" >&2; fail "cmake --install failed"; }

# Exactly these files: no tests, tools, libraries or headers, and no second search program.
(cd "$work/stage" && find . -type f -o -type l | sort) >"$work/installed"
{
    echo ./usr/bin/pavon7
    echo ./usr/bin/pavon7-gui
    echo ./usr/libexec/pavon7/pavon7-qr-search
    echo "./usr/share/applications/$app_id.desktop"
    for size in 16 24 32 48 64 256; do
        echo "./usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png"
    done
} | sort >"$work/wanted"
diff -u "$work/wanted" "$work/installed" || fail "installed files differ from the list"

code_from() {  # prefix: the code the installed console program reads from the picture
    local out
    out=$("$1/bin/pavon7" totp --qr "$picture" --time 59) || fail "pavon7 in $1: $out"
    [[ $out == "$expected_code"* ]] || fail "pavon7 in $1 printed: $out"
}
code_from "$work/stage/usr"

mkdir -p "$work/elsewhere/deeper"
mv "$work/stage/usr" "$work/elsewhere/deeper/prefix"
moved="$work/elsewhere/deeper/prefix"
code_from "$moved"

# The search process in neither place: a failure that names both.
mv "$moved/libexec/pavon7/pavon7-qr-search" "$work/away"
set +e
out=$("$moved/bin/pavon7" totp --qr "$picture" --time 59 2>&1)
status=$?
set -e
mv "$work/away" "$moved/libexec/pavon7/pavon7-qr-search"
[ "$status" -ne 0 ] || fail "pavon7 without its search process succeeded: $out"
want="the picture search failed: can't find pavon7-qr-search in $moved/libexec/pavon7 or $moved/bin"
[[ $out == *"$want"* ]] || fail "pavon7 without its search process printed: $out"

# pavon7-gui's picture searches go through the command layer, which finds the search process
# as the console does: its tests of picture files, run from the installed bin/.
cp "$gui_tests" "$moved/bin/gui-tests"
out=$("$moved/bin/gui-tests" --gtest_filter=QrImage.ReadsEveryDecodableFormatByItsContent 2>&1) ||
    fail "the command layer in the installed bin/ failed: $out"
[[ $out == *"[  PASSED  ] 1 test."* ]] || fail "the command layer's test did not run: $out"

entry="$moved/share/applications/$app_id.desktop"
grep -qx "Exec=pavon7-gui" "$entry" || fail "the desktop entry does not start pavon7-gui"
grep -qx "Icon=$app_id" "$entry" || fail "the desktop entry names another icon"
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$entry" || fail "desktop-file-validate refused the entry"
else
    echo "desktop-file-validate is not installed: the entry was not validated"
fi
echo "installed, moved and run: ok"
