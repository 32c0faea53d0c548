#!/usr/bin/env bash
# The web page's speed in Chromium and Firefox beside the native decoder's,
# in one run:
#   bench/web_bench.sh
# Builds rle_decode_rate and the web page in build-bench/ (Release), draws
# three real pictures from Debian's wallpapers (desktop-base: the emerald one
# at 4096 rows cut to 4096 x 4096 and at 1920 x 1080, homeworld at
# 1920 x 1080), compresses them with tarvo-rle, adds the 4096 and
# 1920 x 1080 pictures of bench/collect_pictures.sh when that has run, and
# prints the tables of bench/web_bench.py.
set -euo pipefail
source "$(dirname "$0")/../scripts/setup.sh"
tarvo_install_deps viewer bench web

dir="$TARVO_ROOT/build-bench"
# Release, with the benchmarks; the later build type wins over the default.
tarvo_configure build-bench -DCMAKE_BUILD_TYPE=Release -DTARVO_BUILD_BENCH=ON -DTARVO_BUILD_TESTS=OFF >/dev/null
cmake --build "$dir" --target rle_decode_rate tarvo-rle web >"$dir/web-build.log" 2>&1 || {
    cat "$dir/web-build.log" >&2
    exit 1
}
work="$dir/web-pictures"
mkdir -p "$work"
wall=/usr/share/desktop-base
if [ ! -f "$work/emerald-1920.bmp" ]; then
    rsvg-convert -h 4096 -o "$work/emerald.png" "$wall/emerald-theme/wallpaper/contents/images/3840x2160.svg"
    convert "$work/emerald.png" -crop 4096x4096+0+0 +repage "$work/emerald-4096.png"
    rsvg-convert -w 1920 -h 1080 -o "$work/homeworld-1920.png" \
        "$wall/homeworld-theme/wallpaper/contents/images/1920x1080.svg"
    rsvg-convert -w 1920 -h 1080 -o "$work/emerald-1920.png" \
        "$wall/emerald-theme/wallpaper/contents/images/1920x1080.svg"
    for p in emerald-4096 emerald-1920 homeworld-1920; do
        "$dir/bin/tarvo-rle" convert --to rle -q -o "$work/$p.bmp" "$work/$p.png"
    done
fi
files=("$work/homeworld-1920.bmp" "$work/emerald-1920.bmp" "$work/emerald-4096.bmp")
for p in "$dir"/pictures/*-4096.png "$dir"/pictures/screen-*.png; do
    [ -f "$p" ] || continue
    out="$work/$(basename "$p" .png).bmp"
    [ -f "$out" ] || "$dir/bin/tarvo-rle" convert --to rle -q -o "$out" "$p"
    files+=("$out")
done
echo "- $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "- $(chromium --version), $(firefox-esr --version), commit $(git -C "$TARVO_ROOT" rev-parse --short HEAD)"
echo
/usr/bin/python3 "$TARVO_ROOT/bench/web_bench.py" "$dir/web-build/site" "$dir/bin/rle_decode_rate" "${files[@]}"
