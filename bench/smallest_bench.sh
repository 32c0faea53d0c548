#!/usr/bin/env bash
# The smallest-file encoder (`tarvo-rle convert --to rle --smallest`) beside
# today's encoder and QOI on real pictures at their real sizes:
#
#   bench/smallest_bench.sh [build-folder] [rounds]
#
# The pictures: those of bench/collect_pictures.sh (screenshots under Xvfb,
# Debian's wallpapers and boot screens at the sizes of common screens, a sheet
# of Adwaita icons), and, made here into <build-folder>/pictures/smallest:
#   photo-*      MATE's nature photographs at their own sizes, reduced to
#                2999 colours with `tarvo-rle convert --to rle --colors 2999`
#   mate-*       two of MATE's drawn wallpapers, every colour kept
#   icon-*       Adwaita and hicolor icons with alpha, at their own sizes
#   pixelart-*   32 x 32 Adwaita icons drawn 8 times their size (nearest
#                pixel), for the large flat areas of pixel art
# The build folder (default build-bench, configured with
# -DTARVO_BUILD_BENCH=ON) must hold smallest_bench and tarvo-rle.
set -euo pipefail
source "$(dirname "$0")/../scripts/setup.sh"
tarvo_install_deps bench

build="$(realpath -m "${1:-$TARVO_ROOT/build-bench}")"
rounds="${2:-5}"
bin="$build/bin"
pictures="$build/pictures"
"$TARVO_ROOT/bench/collect_pictures.sh" "$pictures"
out="$pictures/smallest"
mkdir -p "$out"
if [ ! -f "$out/.complete" ]; then
    photos=/usr/share/backgrounds/mate/nature
    for name in Aqua Blinds Dune FreshFlower GreenMeadow Storm; do
        lower="$(echo "$name" | tr '[:upper:]' '[:lower:]')"
        "$bin/tarvo-rle" convert --to rle --colors 2999 -q "$photos/$name.jpg" \
            -o "$out/photo-$lower.bmp"
    done
    cp /usr/share/backgrounds/mate/desktop/Ubuntu-Mate-Dark-no-logo.png "$out/mate-dark.png"
    cp /usr/share/backgrounds/mate/desktop/Ubuntu-Mate-Warm-no-logo.png "$out/mate-warm.png"
    adwaita=/usr/share/icons/Adwaita
    for icon in devices/computer devices/drive-harddisk devices/printer devices/input-gaming; do
        cp "$adwaita/512x512/$icon.png" "$out/icon-$(basename "$icon")-512.png"
    done
    cp "$adwaita/256x256/places/user-trash.png" "$out/icon-user-trash-256.png"
    cp /usr/share/icons/hicolor/48x48/apps/filled-xterm.png "$out/icon-xterm-48.png"
    for icon in devices/computer places/user-trash; do
        convert "$adwaita/32x32/$icon.png" -filter point -resize 800% \
            "$out/pixelart-$(basename "$icon").png"
    done
    touch "$out/.complete"
fi
mapfile -t files < <(find "$pictures/" -maxdepth 1 -name '*.png' | sort; find "$out" -type f \
    \( -name '*.png' -o -name '*.bmp' \) | sort)
"$bin/smallest_bench" --rounds "$rounds" "${files[@]}"
