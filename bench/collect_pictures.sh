#!/usr/bin/env bash
# Makes the real pictures the codec benchmark measures, into a folder outside
# git (default build-bench/pictures), as PNG files named CLASS-NAME.png:
#
#   bench/collect_pictures.sh [folder]
#
#   screen-*     screenshots of real programs (xterm with text, the pcmanfm
#                file manager, the FeatherPad editor, all three at once) on an
#                openbox desktop (on the homeworld wallpaper) under Xvfb at
#                1920 x 1080, taken with
#                ImageMagick's `import -window root`
#   wallpaper-*  Debian's desktop wallpapers (desktop-base), drawn from their
#                SVG files with rsvg-convert
#   boot-*       Plymouth boot-screen backgrounds (plymouth-themes)
#   icons-*      Adwaita's 512 x 512 icons (adwaita-icon-theme), a sheet of
#                them on a window-coloured background
#
# the sizes of common screens, from the same sources: 640 x 480 (a GRUB
# background of desktop-base), 1280 x 1024, 1366 x 768, 1920 x 1080 (the
# GRUB background the boot menu shows), 2560 x 1440 and 3840 x 2160, each a
# wallpaper drawn from its SVG at that size and (from 1280 x 1024 up) a
# screenshot cut to it (`screen-cut-*`); and three of 4096 x 4096: a wall of the screenshots side by side, cut to
# 4096 x 4096; the emerald wallpaper drawn from its SVG at 4096 rows and cut
# square (no wallpaper ships that big as a bitmap: the SVG is drawn at that
# size, not a bitmap blown up); and the spacefun boot screen (2048 x 1542)
# scaled up to 4096 x 4096. Two 1024 x 768 pictures (a screenshot's corner and
# the emerald wallpaper) are for the thumbnail comparison.
#
# The packages are listed in packaging/deps/bench.txt; the script installs
# the missing ones. Pictures already present are kept: delete the folder to
# make them again. The benchmark reduces every picture to 5-6-5 colours
# itself, the same pixels for every codec.
set -euo pipefail
source "$(dirname "$0")/../scripts/setup.sh"
tarvo_install_deps bench

out="$(realpath -m "${1:-$TARVO_ROOT/build-bench/pictures}")"
mkdir -p "$out"
if [ -f "$out/.complete-sizes" ]; then
    exit 0
fi

# ---- Pictures shipped by Debian ----
rsvg() { # svg, width, height, output
    rsvg-convert -w "$2" -h "$3" -o "$4" "$1"
}
wall=/usr/share/desktop-base
rsvg "$wall/emerald-theme/wallpaper/contents/images/1920x1080.svg" 1920 1080 "$out/wallpaper-emerald.png"
rsvg "$wall/homeworld-theme/wallpaper/contents/images/1920x1080.svg" 1920 1080 "$out/wallpaper-homeworld.png"

# ---- Screenshots under Xvfb ----
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cat >"$work/session.sh" <<'EOF'
#!/usr/bin/env bash
# Runs inside xvfb-run: an openbox desktop on a wallpaper, one program after
# the other, a screenshot of each, then all of them together.
set -u
out="$1"
wallpaper="$3"
export HOME="$2" XDG_CONFIG_HOME="$2/config" XDG_CACHE_HOME="$2/cache" NO_AT_BRIDGE=1
mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
# The desktop shows a wallpaper, as most do.
display -window root "$wallpaper"
openbox &
wm=$!
sleep 2
shoot() { # name: waits for the program to draw, then takes the screen
    sleep 4
    import -window root "$out/$1.png"
}
# xterm with a long text (a licence: the same on every machine).
xterm -geometry 160x56+40+30 -fa 'DejaVu Sans Mono' -fs 10 \
    -e sh -c 'cat /usr/share/common-licenses/GPL-3; sleep 600' &
term=$!
shoot screen-xterm
kill "$term"
# The file manager on a folder of icons.
pcmanfm --no-desktop /usr/share/icons/Adwaita/48x48/devices &
files=$!
shoot screen-pcmanfm
kill "$files"
# A text editor (Qt) on a long text file.
featherpad /usr/share/common-licenses/Apache-2.0 &
editor=$!
shoot screen-featherpad
# All three at once.
xterm -geometry 100x40+900+400 -fa 'DejaVu Sans Mono' -fs 10 \
    -e sh -c 'cat /usr/share/common-licenses/GPL-2; sleep 600' &
term=$!
pcmanfm --no-desktop /usr/share/icons/Adwaita/48x48/places &
files=$!
shoot screen-desktop
kill "$editor" "$term" "$files" "$wm" 2>/dev/null
wait 2>/dev/null
EOF
chmod +x "$work/session.sh"
if [ ! -f "$out/screen-desktop.png" ]; then
    # TARVO_BENCH_DISPLAY names the X display to use (a shared machine's
    # own); otherwise the first free one.
    display=(-a)
    if [ -n "${TARVO_BENCH_DISPLAY:-}" ]; then display=(-n "$TARVO_BENCH_DISPLAY"); fi
    xvfb-run "${display[@]}" -s "-screen 0 1920x1080x24" "$work/session.sh" "$out" "$work/home" "$out/wallpaper-homeworld.png"
fi

themes=/usr/share/plymouth/themes
cp "$themes/spacefun/background.png" "$out/boot-spacefun.png"
cp "$themes/softwaves/plymouth_background_waves.png" "$out/boot-softwaves.png"
# Adwaita's large icons, 4 x 3 of them on a window-coloured background.
mapfile -t icons < <(find /usr/share/icons/Adwaita/512x512 -name '*.png' | sort | head -12)
montage "${icons[@]}" -background '#f6f5f4' -tile 4x3 -geometry 512x512+0+0 "$out/icons-adwaita.png"

# ---- 4096 x 4096 ----
montage "$out/screen-xterm.png" "$out/screen-pcmanfm.png" "$out/screen-featherpad.png" \
    "$out/screen-desktop.png" "$out/screen-pcmanfm.png" "$out/screen-xterm.png" \
    -tile 2x3 -geometry 1920x1080+0+0 "$work/wall.png"
convert "$work/wall.png" -gravity center -background '#3a5f8a' -extent 4096x4096 \
    "$out/screen-wall-4096.png"
rsvg "$wall/emerald-theme/wallpaper/contents/images/3840x2160.svg" 7282 4096 "$work/emerald.png"
convert "$work/emerald.png" -gravity center -crop 4096x4096+0+0 +repage "$out/wallpaper-emerald-4096.png"
convert "$out/boot-spacefun.png" -resize '4096x4096!' "$out/boot-spacefun-4096.png"

# ---- The sizes of common screens ----
cp "$wall/emerald-theme/grub/grub-4x3.png" "$out/grub-emerald.png"
cp "$wall/emerald-theme/grub/grub-16x9.png" "$out/grub-emerald-16x9.png"
rsvg "$wall/emerald-theme/wallpaper/contents/images/1280x1024.svg" 1280 1024 "$out/wallpaper-emerald-1280.png"
rsvg "$wall/homeworld-theme/wallpaper/contents/images/1920x1080.svg" 1366 768 "$out/wallpaper-homeworld-1366.png"
rsvg "$wall/emerald-theme/wallpaper/contents/images/2560x1440.svg" 2560 1440 "$out/wallpaper-emerald-2560.png"
rsvg "$wall/homeworld-theme/wallpaper/contents/images/3840x2160.svg" 3840 2160 "$out/wallpaper-homeworld-3840.png"
convert "$out/screen-desktop.png" -crop 1280x1024+0+0 +repage "$out/screen-cut-1280.png"
convert "$out/screen-desktop.png" -crop 1366x768+300+200 +repage "$out/screen-cut-1366.png"
convert "$work/wall.png" -crop 2560x1440+0+0 +repage "$out/screen-cut-2560.png"
convert "$work/wall.png" -crop 3840x2160+0+0 +repage "$out/screen-cut-3840.png"

# ---- 1024 x 768, for the thumbnail comparison ----
mkdir -p "$out/thumbnail"
convert "$out/screen-desktop.png" -crop 1024x768+0+0 +repage "$out/thumbnail/screen.png"
rsvg "$wall/emerald-theme/wallpaper/contents/images/1600x1200.svg" 1024 768 "$out/thumbnail/wallpaper.png"

# Flattened to opaque 24-bit pixels, the way every codec will be given them.
for f in "$out"/*.png "$out"/thumbnail/*.png; do
    mogrify -background '#ffffff' -alpha remove -alpha off -type TrueColor "$f"
done
touch "$out/.complete-sizes"
ls -l "$out"
