#!/usr/bin/env bash
# Our colour reduction against ImageMagick's on real pictures
# (bench/colour_reduction.cpp), built in Release in build-bench/:
#
#   bench/colour_reduction.sh [more pictures...]
#
# The pictures: bench/collect_pictures.sh's set (screenshots, wallpapers,
# boot screens, icons), four of Debian's wallpapers drawn at 3840 x 2160,
# desktop-base's two JPEG previews (photographs of a desktop) and, when
# gwenview is installed, a screenshot from its manual with a photograph in
# it; then any named on the command line. TARVO_BENCH_DISPLAY names the X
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
extra=()
if [ -f /usr/share/doc/HTML/en/gwenview/view_mode.png ]; then
    cp /usr/share/doc/HTML/en/gwenview/view_mode.png "$photos/screen-gwenview.png"
    extra+=("$photos/screen-gwenview.png")
fi

echo "## Colour reduction: ours against ImageMagick's"
echo
echo "- $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs)"
echo "- load average $(cut -d' ' -f1-3 /proc/loadavg) at the start; $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "- ImageMagick $(convert -version | head -1 | cut -d' ' -f3), OpenMP threads: its default"
echo
"$dir/bin/colour_reduction" --convert "$photos"/photo-*.jpg "${extra[@]}" \
    "$dir/pictures/screen-desktop.png" "$dir/pictures/wallpaper-homeworld.png" \
    "$photos"/big-*.png "$@"
