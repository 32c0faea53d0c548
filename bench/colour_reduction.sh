#!/usr/bin/env bash
# Our colour reduction against ImageMagick's and pngquant's on real pictures
# (bench/colour_reduction.cpp), built in Release in build-bench/, then what
# `tarvo-rle convert --to rle --colors N` costs as a whole process (seconds
# and peak memory, /usr/bin/time) against the same command built from the
# commit TARVO_BENCH_BASE (default b5a5d24, before the reducer's dither
# and the banded colour words), side by side, on the same pictures and on two
# small files stating 16384 x 16384 pixels:
#
#   bench/colour_reduction.sh [more pictures...]
#
# The pictures: bench/collect_pictures.sh's set (screenshots, wallpapers,
# boot screens, icons), four of Debian's wallpapers drawn at 3840 x 2160,
# desktop-base's two JPEG previews (photographs of a desktop) and, when
# gwenview is installed, two screenshots from its manual with photographs in
# them; GIMP's splash (a photograph) when GIMP is installed; two smooth
# gradients (ImageMagick's bilinear `-sparse-color` at 1366 x 768, and a
# linear one); then any named on the command line. TARVO_BENCH_DISPLAY names the X
# display the screenshots are taken on.
set -euo pipefail
source "$(dirname "$0")/../scripts/setup.sh"
tarvo_install_deps viewer bench

dir="$TARVO_ROOT/build-bench"
# Release, with the benchmarks; the later build type wins over the default.
tarvo_configure build-bench -DCMAKE_BUILD_TYPE=Release -DTARVO_BUILD_BENCH=ON -DTARVO_BUILD_TESTS=OFF >/dev/null
cmake --build "$dir" --parallel "$(nproc)" --target colour_reduction >"$dir/build.log" 2>&1 || {
    cat "$dir/build.log" >&2
    exit 1
}
"$TARVO_ROOT/bench/collect_pictures.sh" "$dir/pictures" >"$dir/collect_pictures.log" 2>&1 || {
    cat "$dir/collect_pictures.log" >&2
    exit 1
}

photos="$dir/photos"
mkdir -p "$photos"
wall=/usr/share/desktop-base
for theme in spacefun softwaves futureprototype moonlight; do
    [ -f "$photos/big-$theme.png" ] ||
        rsvg-convert -w 3840 -h 2160 -o "$photos/big-$theme.png" \
            "$wall/$theme-theme/wallpaper/contents/images/3840x2160.svg"
done
cp /usr/share/plasma/look-and-feel/org.debian.desktop/contents/previews/fullscreenpreview.jpg \
    "$photos/photo-debian-preview.jpg"
cp "$wall/lines-theme/login/sddm-preview.jpg" "$photos/photo-lines-preview.jpg"
cp "$wall/joy-theme/login/sddm-preview.jpg" "$photos/photo-joy-preview.jpg"
extra=()
if [ -f /usr/share/doc/HTML/en/gwenview/view_mode.png ]; then
    cp /usr/share/doc/HTML/en/gwenview/view_mode.png "$photos/screen-gwenview.png"
    extra+=("$photos/screen-gwenview.png")
fi
if [ -f /usr/share/doc/HTML/de/gwenview/fullscreen_mode.png ]; then
    cp /usr/share/doc/HTML/de/gwenview/fullscreen_mode.png "$photos/screen-gwenview-full.png"
    extra+=("$photos/screen-gwenview-full.png")
fi
if [ -f /usr/share/gimp/2.0/images/gimp-splash.png ]; then
    cp /usr/share/gimp/2.0/images/gimp-splash.png "$photos/photo-gimp-splash.png"
    extra+=("$photos/photo-gimp-splash.png")
fi
convert -size 1366x768 xc: -sparse-color bilinear \
    '0,0 #d02010 1365,0 #f0e040 0,767 #1030a0 1365,767 #e0f0ff' "$photos/gradient-bilinear.png"
convert -size 1366x768 gradient:'#203040-#c0d0a0' "$photos/gradient-linear.png"

pictures=("$photos"/photo-*.jpg "${extra[@]}" "$dir/pictures/screen-desktop.png"
    "$dir/pictures/wallpaper-homeworld.png" "$photos"/gradient-*.png "$photos"/big-*.png "$@")

echo "## Colour reduction: ours against ImageMagick's and pngquant's"
echo
echo "- $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs)"
echo "- load average $(cut -d' ' -f1-3 /proc/loadavg) at the start; $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "- ImageMagick $(convert -version | head -1 | cut -d' ' -f3), OpenMP threads: its default;" \
    "pngquant $(pngquant --version | cut -d' ' -f1)"
echo
"$dir/bin/colour_reduction" --convert "${pictures[@]}"

# ---- Whole processes, this tree against the base commit ----
base_commit="${TARVO_BENCH_BASE:-b5a5d24}"
base="$dir/colour-base"
if [ ! -x "$base/build/bin/tarvo-rle" ]; then
    rm -rf "$base/src"
    mkdir -p "$base/src"
    git -C "$TARVO_ROOT" archive "$base_commit" | tar -x -C "$base/src"
    (cd "$base/src" && source scripts/setup.sh && tarvo_configure ../build -DCMAKE_BUILD_TYPE=Release >/dev/null &&
        cmake --build ../build --parallel "$(nproc)" --target tarvo-rle >"$base/build.log" 2>&1)
fi
cmake --build "$dir" --parallel "$(nproc)" --target tarvo-rle >>"$dir/build.log" 2>&1
bombs="$dir/colour-bombs"
mkdir -p "$bombs"
python3 - "$bombs" <<'PY'
import struct, sys
out = sys.argv[1]
# A compressed file with an empty stream (every pixel white), 12 bytes.
open(f"{out}/stated-16384.bmp", "wb").write(b"RL\0\0" + struct.pack("<4H", 16384, 16384, 0, 0))
# An RLE8 Windows bitmap whose data is only "end of bitmap", 64 bytes.
palette = bytes([0x10, 0x20, 0x30, 0, 0xF0, 0xE0, 0xD0, 0])
data = b"\x00\x01"
offset = 14 + 40 + len(palette)
header = b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset)
info = struct.pack("<IiiHHIIiiII", 40, 16384, 16384, 1, 8, 1, len(data), 2835, 2835, 2, 0)
open(f"{out}/rle8-16384.bmp", "wb").write(header + info + palette + data)
PY
measure() { # program, colours, input: "seconds peak-MB"
    /usr/bin/time -f "%e %M" -o "$bombs/time.txt" "$1" convert -q --to rle --colors "$2" -j 1 \
        -o "$bombs/out.bmp" "$3" >/dev/null 2>&1 || true
    awk '{printf "%.2f | %.0f", $1, $2 / 1024}' "$bombs/time.txt"
}
echo
echo "### \`tarvo-rle convert --to rle --colors N\`, whole process: base $base_commit against this tree"
echo
echo "| input | N | base s | base peak MB | this s | this peak MB |"
echo "|---|---|---|---|---|---|"
row() { # input, colours
    echo "| $(basename "$1") | $2 | $(measure "$base/build/bin/tarvo-rle" "$2" "$1") |" \
        "$(measure "$dir/bin/tarvo-rle" "$2" "$1") |"
}
row "$bombs"/stated-16384.bmp 2
row "$bombs"/rle8-16384.bmp 2
for input in "${pictures[@]}"; do
    for n in 16 255 2999; do
        row "$input" "$n"
    done
done
