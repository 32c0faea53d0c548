#!/usr/bin/env bash
# The Windows parts as a Windows user gets them, under Wine, in a prefix
# made fresh for the run: the installer's silent install, then the WIC codec
# through the imaging factory (build-mingw/bin/wic_tests.exe, never naming
# our decoder), tarvo-rle.exe against the Linux tarvo-rle byte for byte,
# then the silent uninstall, after which the prefix's registry and Program
# Files hold nothing of ours.
#
# scripts/windows-install-test.sh BUILD-MINGW [LINUX-TARVO-RLE]
# Without the Linux program (build/bin/tarvo-rle) the comparisons with it
# are skipped, with a message; CI=true requires it.
set -euo pipefail
source "$(dirname "$0")/setup.sh"
root="$TARVO_ROOT"
out="$1"
linux="${2:-$root/build/bin/tarvo-rle}"
tarvo_wine_setup "$out/wine-install"
rm -rf "$WINEPREFIX"
work="$out/install-test"
rm -rf "$work"
mkdir -p "$work"
failures=0
fail() {
    echo "FAILED: $*" >&2
    failures=$((failures + 1))
}
pass() { echo "ok: $*"; }

"$wine" wineboot --init >/dev/null 2>&1
"$wineserver" -w
# The registry's keys before, by name: the uninstall must leave the same set.
keys() { grep -h '^\[' "$WINEPREFIX/system.reg" "$WINEPREFIX/user.reg" | sed 's/\] [0-9]*$/]/' | sort -u; }
keys >"$work/keys-before"

"$wine" "$out/tarvo-bmp-setup.exe" /S /ADDTOPATH
"$wineserver" -w
installed="$WINEPREFIX/drive_c/Program Files/Tarvo BMP"
for f in tarvo-wic.dll tarvo-rle.exe uninstall.exe; do
    [ -f "$installed/$f" ] && pass "installed $f" || fail "the installer left no $f"
done
grep -qi 'F2600B44-1049-4135-9A17-6764B194A8F0' "$WINEPREFIX/system.reg" &&
    pass "the codec is registered" || fail "the codec is not registered"
grep -q 'Program Files\\\\Tarvo BMP' "$WINEPREFIX/user.reg" &&
    pass "PATH has the install folder" || fail "/ADDTOPATH did not extend the user's PATH"

# The table: every kind of file the codec meets, and the Linux converter's
# bitmaps of the compressed ones when it is there.
table=("$root/fuzz/corpus/decoder" "$root/fuzz/corpus/load" "$root/fuzz/corpus/pixbuf"
    "$root/fuzz/crashes/decoder" "$root/fuzz/crashes/load" "$root/resources/samples")
expected=()
if [ -x "$linux" ]; then
    mkdir -p "$work/linux-expected"
    for dir in "${table[@]}"; do
        for f in "$dir"/*; do
            head -c 2 "$f" | grep -q '^RL' || continue
            "$linux" convert --to bmp -q -o "$work/linux-expected/$(basename "$f")" "$f" 2>/dev/null || true
        done
    done
    expected=("--expected=$work/linux-expected")
    table+=("$work/linux-expected")
elif [ "${CI:-}" = true ]; then
    fail "no Linux tarvo-rle at $linux to compare with"
else
    echo "note: no Linux tarvo-rle at $linux: the comparisons with it are skipped"
fi
if "$wine" "$out/bin/wic_tests.exe" --gtest_brief=1 "${expected[@]}" "${table[@]}"; then
    pass "the codec through WIC"
else
    fail "the codec through WIC"
fi

if [ -x "$linux" ]; then
    # Inputs of every kind the converter takes: compressed files, 24-bit
    # bitmaps and PNG with and without alpha, at a real screen size too.
    in="$work/inputs"
    mkdir -p "$in"
    cp "$root/fuzz/corpus/decoder/"* "$root/resources/samples/sample.bmp" "$in/"
    convert -size 1366x768 gradient:'#203040-#f0c080' -type TrueColor "BMP3:$in/gradient24.bmp"
    convert -size 320x200 plasma:fractal -seed 7 -type TrueColor "BMP3:$in/plasma24.bmp" 2>/dev/null ||
        convert -size 320x200 gradient:red-blue "BMP3:$in/plasma24.bmp"
    convert -size 200x120 gradient:'#ff000000-#00ff00ff' "PNG32:$in/alpha.png"
    convert -size 300x90 xc:'#102030' -fill '#e0e0e0' -draw 'circle 150,45 150,80' "PNG24:$in/opaque.png"
    # A name beyond any code page.
    cp "$in/gradient24.bmp" "$in/中Ж😀.bmp"
    # Tarvo RLE copies, for --to bmp and info.
    for f in gradient24 alpha opaque; do
        "$linux" convert --to rle -q -o "$in/$f.rle.bmp" "$in/$f."* 2>/dev/null || true
    done
    cd "$in"
    names=(*)
    for mode in "bmp" "rle" "rle --colors 2999" "rle --colors 16 --no-dither" "rle --opaque-black" \
        "rle --smallest" "rle --colors 2999 --smallest"; do
        tag=${mode// /_}
        mkdir -p "$work/linux-$tag" "$work/win-$tag"
        # shellcheck disable=SC2086
        "$linux" convert --to $mode -q -j 2 -d "$work/linux-$tag" "${names[@]}" 2>"$work/linux-$tag.err" || true
        # shellcheck disable=SC2086
        "$wine" "$installed/tarvo-rle.exe" convert --to $mode -q -j 2 -d "$work/win-$tag" "${names[@]}" 2>"$work/win-$tag.err" || true
        if diff -r "$work/linux-$tag" "$work/win-$tag" >"$work/diff-$tag"; then
            pass "tarvo-rle.exe convert --to $mode: $(ls "$work/win-$tag" | wc -l) outputs identical"
        else
            fail "tarvo-rle.exe convert --to $mode differs from Linux: $(head -5 "$work/diff-$tag")"
        fi
    done
    "$linux" info "${names[@]}" >"$work/info-linux" 2>/dev/null || true
    "$wine" "$installed/tarvo-rle.exe" info "${names[@]}" 2>/dev/null | tr -d '\r' >"$work/info-win" || true
    if diff "$work/info-linux" "$work/info-win" >"$work/diff-info"; then
        pass "tarvo-rle.exe info: $(wc -l <"$work/info-win") lines identical"
    else
        fail "tarvo-rle.exe info differs: $(head -6 "$work/diff-info")"
    fi
    cd "$root"
fi

"$wine" "$installed/uninstall.exe" /S
# The uninstaller runs a copy of itself from the temporary folder: every
# process of the prefix is waited for.
"$wineserver" -w
[ -e "$installed" ] && fail "the uninstaller left $installed" || pass "Program Files holds nothing of ours"
keys >"$work/keys-after"
added=$(comm -13 "$work/keys-before" "$work/keys-after" |
    grep -i -E 'tarvo|F2600B44|234D5D0E|54D18FCE' || true)
[ -z "$added" ] && pass "the registry holds no key of ours" || fail "keys left: $added"
grep -q 'Tarvo BMP' "$WINEPREFIX/user.reg" && fail "PATH still names the install folder" ||
    pass "PATH is as it was"
"$wineserver" -k 2>/dev/null || true
echo "== Windows install test: $failures failed"
[ "$failures" -eq 0 ]
