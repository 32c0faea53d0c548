#!/usr/bin/env bash
# What a file stating a huge picture costs the programs that read it for a
# file manager: a 4 KiB sparse file stating 16384 x 16384, its stream one
# black pixel ("FF 01") and then zeros up to the usable size (1,879,113,740
# bytes). Each figure is the median wall time, user and system CPU time, and
# the largest peak memory (maximum resident set size) from /usr/bin/time of
# RUNS whole processes, the code before and this tree's interleaved run by
# run.
#
#   bench/stated_size_bench.sh [runs]      (default 3)
#
# TARVO_BENCH_BIN=D and TARVO_BENCH_BASE_BIN=D name build folders (with
# bin/ and pixbuf-loaders/) of this tree and of the code before; without
# them both are built in Release (build-stated-bench/, and from a
# `git archive` of TARVO_BENCH_BASE, default b5a5d24, in
# build-stated-bench-base/). gdk-pixbuf-thumbnailer (Debian's
# libgdk-pixbuf2.0-bin) runs each tree's loader, found through a loaders
# cache and a MIME database made here. `convert --to bmp`, which decodes
# the whole picture, runs with TARVO_STATED_CONVERT=1 (it takes minutes
# before).
set -euo pipefail
source "$(dirname "$0")/../scripts/setup.sh"
root="$TARVO_ROOT"
runs="${1:-3}"
base_commit="${TARVO_BENCH_BASE:-b5a5d24}"
export QT_QPA_PLATFORM=offscreen

launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
targets=(tarvo-rle tarvo-rle-thumbnailer pixbufloader-tarvo)
build() { # source dir, build dir
    cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVO_BUILD_TESTS=OFF \
        "${launcher[@]}" >/dev/null
    cmake --build "$2" --parallel 3 --target "${targets[@]}" >/dev/null
}
new="${TARVO_BENCH_BIN:-}"
if [ -z "$new" ]; then
    new="$root/build-stated-bench"
    build "$root" "$new"
fi
old="${TARVO_BENCH_BASE_BIN:-}"
if [ -z "$old" ]; then
    base="$root/build-stated-bench-base"
    if [ "$(cat "$base/commit" 2>/dev/null)" != "$base_commit" ]; then
        rm -rf "$base"
        mkdir -p "$base/src"
        git -C "$root" archive "$base_commit" | tar -x -C "$base/src"
        echo "$base_commit" >"$base/commit"
    fi
    build "$base/src" "$base/build"
    old="$base/build"
fi

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
python3 - "$tmp/stated.bmp" <<'PY'
import sys
with open(sys.argv[1], "wb") as f:
    f.write(bytes.fromhex("524C00000040004000000000FF01"))
    f.truncate(12 + 65536 + 7 * 16384 * 16384)
PY
# gdk-pixbuf picks a loader by the file's MIME type: ours from its content.
mkdir -p "$tmp/share/mime/packages"
cp "$root/packaging/tarvo-rle.xml" "$tmp/share/mime/packages/"
update-mime-database "$tmp/share/mime" >/dev/null 2>&1
loaders=$(ls -d /usr/lib/*/gdk-pixbuf-2.0/2.10.0/loaders | head -1)
query=$(ls /usr/lib/*/gdk-pixbuf-2.0/gdk-pixbuf-query-loaders | head -1)
for tree in new old; do
    "$query" "${!tree}/pixbuf-loaders/libpixbufloader-tarvo.so" "$loaders"/*.so \
        >"$tmp/loaders-$tree.cache" 2>/dev/null
done

declare -A wall user sys peak
median() { tr ' ' '\n' | sed '/^$/d' | sort -g |
    awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# run NAME TREE WORDS...: one run, its figures appended to NAME's.
run() {
    local name="$1" tree="$2"
    shift 2
    (cd "$tmp" && XDG_DATA_DIRS="$tmp/share:/usr/share" \
        GDK_PIXBUF_MODULE_FILE="$tmp/loaders-$tree.cache" \
        /usr/bin/time -f "%e %U %S %M" -o "$tmp/time" "$@" >/dev/null 2>"$tmp/err") ||
        { echo "failed: $*" >&2; cat "$tmp/err" >&2; exit 1; }
    read -r w u s k <"$tmp/time"
    wall[$name]+="$w "
    user[$name]+="$u "
    sys[$name]+="$s "
    if ((k > ${peak[$name]:-0})); then peak[$name]=$k; fi
}
commands=(info thumbnail thumbnailer gdk)
[ "${TARVO_STATED_CONVERT:-}" = 1 ] && commands+=(convert)
for ((i = 0; i < runs; i++)); do
    for tree in old new; do
        bin="${!tree}/bin"
        for c in "${commands[@]}"; do
            case $c in
            info) run "$c-$tree" "$tree" "$bin/tarvo-rle" info stated.bmp ;;
            thumbnail) run "$c-$tree" "$tree" "$bin/tarvo-rle" thumbnail -s 128 stated.bmp t.png ;;
            thumbnailer) run "$c-$tree" "$tree" "$bin/tarvo-rle-thumbnailer" -s 128 stated.bmp t.png ;;
            gdk) run "$c-$tree" "$tree" gdk-pixbuf-thumbnailer -s 128 stated.bmp t.png ;;
            convert) run "$c-$tree" "$tree" "$bin/tarvo-rle" convert -q --to bmp -o o.bmp stated.bmp ;;
            esac
        done
    done
done
echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), $runs runs"
echo
echo "| command | before: wall s, user s, sys s, peak MiB | now: wall s, user s, sys s, peak MiB | wall now / before |"
echo "|---|---|---|---:|"
for c in "${commands[@]}"; do
    row="| $c |"
    for tree in old new; do
        n="$c-$tree"
        row+=" $(echo "${wall[$n]}" | median), $(echo "${user[$n]}" | median), $(echo "${sys[$n]}" | median), $(awk -v k="${peak[$n]}" 'BEGIN { printf "%.1f", k / 1024 }') |"
    done
    row+=" $(awk -v a="$(echo "${wall[$c-new]}" | median)" -v b="$(echo "${wall[$c-old]}" | median)" 'BEGIN { printf "%.3f", a / b }') |"
    echo "$row"
done
