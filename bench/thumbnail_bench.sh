#!/usr/bin/env bash
# Thumbnails and `info` as file managers meet them: whole processes, each
# figure the median wall time and CPU time (user and system) of several
# runs, interleaved with the runs it is compared with, and the largest peak
# memory (maximum resident set size from /usr/bin/time -v) of those runs.
# Ratios come from one run. On a busy machine the wall times carry the wait
# for a core; the CPU times do not.
#
#   bench/thumbnail_bench.sh [runs]     (default 15 runs a figure)
#
# Builds tarvo-rle and tarvo-rle-thumbnailer of this tree in Release
# (build-thumb-bench/) and, for the ratios against the full-decode path the
# thumbnail replaces, tarvo-rle of the commit TARVO_BENCH_BASE (default
# 225ef1e, the tree before it) from a `git archive` of that commit
# (build-thumb-bench-base/). The pictures are made here with ImageMagick.
# gdk-pixbuf-thumbnailer (Debian's libgdk-pixbuf2.0-bin) is measured when it
# is installed.
#
# scripts/bench.sh runs only the comparison with gdk-pixbuf-thumbnailer, on
# its real pictures, with the programs it has built:
#   TARVO_THUMB_PART=gdk    only that comparison (no base build)
#   TARVO_THUMB_PICTURES=D  its pictures: every PNG in D (default: two made
#                           here, an interface and a photograph-like one)
#   TARVO_BENCH_BIN=D       tarvo-rle and tarvo-rle-thumbnailer from D
#                           instead of building them
set -euo pipefail
source "$(dirname "$0")/../scripts/setup.sh"
root="$TARVO_ROOT"
runs="${1:-15}"
base_commit="${TARVO_BENCH_BASE:-225ef1e}"
export QT_QPA_PLATFORM=offscreen

launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
build() { # source dir, build dir, targets...
    local src="$1" dir="$2"
    shift 2
    cmake -S "$src" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVO_BUILD_TESTS=OFF \
        "${launcher[@]}" >/dev/null
    cmake --build "$dir" --parallel "$(nproc)" --target "$@" >/dev/null
}

part="${TARVO_THUMB_PART:-all}"
if [ -n "${TARVO_BENCH_BIN:-}" ]; then
    bin="$TARVO_BENCH_BIN"
else
    build "$root" "$root/build-thumb-bench" tarvo-rle tarvo-rle-thumbnailer
    bin="$root/build-thumb-bench/bin"
fi

if [ "$part" = all ]; then
    base="$root/build-thumb-bench-base"
    if [ "$(cat "$base/commit" 2>/dev/null)" != "$base_commit" ]; then
        rm -rf "$base"
        mkdir -p "$base/src"
        git -C "$root" archive "$base_commit" | tar -x -C "$base/src"
        echo "$base_commit" >"$base/commit"
    fi
    build "$base/src" "$base/build" tarvo-rle
    old="$base/build/bin/tarvo-rle"
fi

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
pics="$tmp/pictures"
mkdir -p "$pics"

if [ "$part" = all ] || [ -z "${TARVO_THUMB_PICTURES:-}" ]; then
    # The pictures. The 12-byte file states 16384 x 16384 and holds no stream.
    printf 'RL\0\0\0\100\0\100\0\0\0\0' >"$pics/empty-16384.bmp"
    # A photograph-like picture, reduced to 250 colours: mostly single pixels.
    convert -seed 7 -size 1024x768 plasma:fractal -blur 0x2 +dither -colors 250 "$pics/photo.png"
    # An interface: title bars, panels, lines of text.
    draw=(-fill '#2d5d9b' -draw 'rectangle 0,0 1919,29' -fill '#f7f7f7'
        -draw 'rectangle 30,60 1180,1040' -draw 'rectangle 1210,60 1890,600'
        -fill '#c8d6e8' -draw 'rectangle 1210,630 1890,1040' -font DejaVu-Sans -pointsize 13 -fill '#202020')
    for ((i = 0; i < 60; i++)); do
        draw+=(-annotate "+50+$((90 + i * 15))" "Line $i of the window: the quick brown fox jumps over the lazy dog $((i * 7919 % 1000))")
    done
    convert -size 1920x1080 xc:'#e4e4e4' "${draw[@]}" "$pics/interface.png"
    convert -size 4096x4096 gradient:'#204080-#f0c060' "$pics/gradient.png"
    for p in photo interface gradient; do
        "$bin/tarvo-rle" convert --to rle -q -o "$pics/$p.bmp" "$pics/$p.png"
    done
    # Windows bitmaps, 24 bits: the photograph at the same size, and a large one.
    convert "$pics/photo.png" -type TrueColor BMP3:"$pics/photo-24.bmp"
    convert -seed 3 -size 2048x2048 plasma:fractal -blur 0x4 -type TrueColor BMP3:"$pics/photo-2048.bmp"
fi

# One run of a command under /usr/bin/time -v: prints its wall time and CPU
# time (user and system, its children included) in ms and its exit status.
cat >"$tmp/run1.py" <<'PY'
import os, subprocess, sys, time
log, cmd = sys.argv[1], sys.argv[2:]
with open(log + ".err", "w") as err:
    start = time.perf_counter_ns()
    p = subprocess.Popen(["/usr/bin/time", "-v", "-o", log] + cmd,
                         stdout=subprocess.DEVNULL, stderr=err)
    _, status, usage = os.wait4(p.pid, 0)
    end = time.perf_counter_ns()
print(f"{(end - start) / 1e6:.2f} {(usage.ru_utime + usage.ru_stime) * 1e3:.2f} "
      f"{os.waitstatus_to_exitcode(status)}")
PY

# measure RUNS NAME... : runs every named command (an array of words) RUNS
# times, interleaved, and sets ms[NAME] and cpu[NAME] (median wall and CPU
# times) and mib[NAME] (largest peak memory).
declare -A ms cpu mib
median() { tr ' ' '\n' | sed '/^$/d' | sort -g |
    awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
measure() {
    local n="$1" name i wall used code kb
    shift
    declare -A walls cpus peak
    for ((i = 0; i < n; i++)); do
        for name in "$@"; do
            local -n cmd="$name"
            read -r wall used code < <(python3 "$tmp/run1.py" "$tmp/time" "${cmd[@]}")
            if [ "$code" != 0 ]; then
                echo "failed: ${cmd[*]}" >&2
                cat "$tmp/time.err" >&2
                exit 1
            fi
            walls[$name]+="$wall "
            cpus[$name]+="$used "
            kb=$(awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }' "$tmp/time")
            if ((kb > ${peak[$name]:-0})); then peak[$name]=$kb; fi
            unset -n cmd
        done
    done
    for name in "$@"; do
        ms[$name]=$(echo "${walls[$name]}" | median)
        cpu[$name]=$(echo "${cpus[$name]}" | median)
        mib[$name]=$(awk -v k="${peak[$name]}" 'BEGIN { printf "%.1f", k / 1024 }')
    done
}
ratio() { awk -v a="${ms[$1]}" -v b="${ms[$2]}" 'BEGIN { printf "%.3f", a / b }'; }
cpuRatio() { awk -v a="${cpu[$1]}" -v b="${cpu[$2]}" 'BEGIN { printf "%.3f", a / b }'; }
row() { # label, name
    printf '| %s | %s | %s | %s |\n' "$1" "${ms[$2]}" "${cpu[$2]}" "${mib[$2]}"
}

echo "## Machine"
echo "- $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "- $(uname -sr), load average $(cut -d' ' -f1-3 /proc/loadavg) at the start"
if [ "$part" = all ]; then
    echo "- $(date -u '+%Y-%m-%d %H:%M UTC'); base commit $base_commit; $runs runs a figure"
else
    echo "- $(date -u '+%Y-%m-%d %H:%M UTC'); $runs runs a figure"
fi
echo

o="$tmp/o.png"
if [ "$part" = all ]; then
    empty="$pics/empty-16384.bmp"
    new_empty=("$bin/tarvo-rle" thumbnail -s 256 "$empty" "$o")
    old_empty=("$old" thumbnail -s 256 "$empty" "$o")
    fast_empty=("$bin/tarvo-rle-thumbnailer" -s 256 "$empty" "$o")
    new_info=("$bin/tarvo-rle" info "$empty")
    old_info=("$old" info "$empty")
    version=("$bin/tarvo-rle" --version)
    # The full decode takes seconds a run: fewer runs for it.
    measure 3 old_empty old_info
    measure "$runs" new_empty fast_empty new_info version

    echo "## The 12-byte file stating 16384 × 16384"
    echo
    echo "| command | wall ms | CPU ms | peak MiB |"
    echo "|---|---:|---:|---:|"
    row "\`thumbnail -s 256\`, before (full decode)" old_empty
    row "\`thumbnail -s 256\`" new_empty
    row "\`tarvo-rle-thumbnailer -s 256\`" fast_empty
    row "\`info\`, before (full decode)" old_info
    row "\`info\`" new_info
    row "\`--version\` (start-up alone)" version
    echo
    echo "- thumbnail time, new / before: $(ratio new_empty old_empty) wall, $(cpuRatio new_empty old_empty) CPU (target ≤ 0.1); peak ${mib[new_empty]} MiB (target ≤ 64 MB)"
    echo "- info time, new / before: $(ratio new_info old_info) wall, $(cpuRatio new_info old_info) CPU; peak ${mib[new_info]} MiB (target ≤ 16 MB), start-up alone ${mib[version]} MiB"
    echo

    echo "## Ordinary pictures: \`thumbnail -s 256\`, new against the full-decode path it replaces"
    echo
    echo "Wall ms (CPU ms in brackets), ratios of wall times (of CPU times in brackets)."
    echo
    echo "| picture | file | before | new | new / before | thumbnailer | thumbnailer / before | peak MiB before, new, thumbnailer |"
    echo "|---|---|---:|---:|---:|---:|---:|---:|"
    for p in photo.bmp interface.bmp gradient.bmp photo-24.bmp photo-2048.bmp; do
        before=("$old" thumbnail -s 256 "$pics/$p" "$o")
        after=("$bin/tarvo-rle" thumbnail -s 256 "$pics/$p" "$o")
        fast=("$bin/tarvo-rle-thumbnailer" -s 256 "$pics/$p" "$o")
        measure "$runs" before after fast
        size=$(identify -format "%w × %h" "$pics/${p%.bmp}.png" 2>/dev/null || identify -format "%w × %h" "$pics/$p" 2>/dev/null)
        kind="Tarvo RLE, $(($(stat -c %s "$pics/$p") / 1024)) KiB"
        case "$p" in *-24.bmp | *-2048.bmp) kind="Windows bitmap, 24 bits" ;; esac
        printf '| %s %s | %s | %s (%s) | %s (%s) | %s (%s) | %s (%s) | %s (%s) | %s, %s, %s |\n' \
            "${p%.bmp}" "$size" "$kind" "${ms[before]}" "${cpu[before]}" "${ms[after]}" "${cpu[after]}" \
            "$(ratio after before)" "$(cpuRatio after before)" "${ms[fast]}" "${cpu[fast]}" \
            "$(ratio fast before)" "$(cpuRatio fast before)" "${mib[before]}" "${mib[after]}" "${mib[fast]}"
    done
    echo
    echo "For a Windows bitmap the thumbnailer hands over to \`tarvo-rle thumbnail\` (exec)."
    echo
fi

echo "## tarvo-rle-thumbnailer against gdk-pixbuf-thumbnailer, 1024 × 768"
echo
if command -v gdk-pixbuf-thumbnailer >/dev/null; then
    echo "Ours on the compressed file, gdk-pixbuf-thumbnailer on the same picture as a 24-bit"
    echo "Windows bitmap; \`-s 256\` each."
    echo
    echo "Wall ms (CPU ms in brackets), ratios of wall times (of CPU times in brackets)."
    echo
    echo "| picture | gdk-pixbuf | ours | ours / gdk-pixbuf | \`tarvo-rle thumbnail\` | \`tarvo-rle thumbnail\` / gdk-pixbuf | \`tarvo-rle --version\` (start-up alone) | peak MiB gdk-pixbuf, ours |"
    echo "|---|---:|---:|---:|---:|---:|---:|---:|"
    if [ -n "${TARVO_THUMB_PICTURES:-}" ]; then
        # Each PNG reduced to 5-6-5 colours as our file, and those pixels as
        # a 24-bit Windows bitmap (by way of our 16-bit one).
        names=()
        for f in "$TARVO_THUMB_PICTURES"/*.png; do
            p="$(basename "$f" .png)"
            "$bin/tarvo-rle" convert --to rle -q -o "$pics/$p.bmp" "$f"
            "$bin/tarvo-rle" convert --to bmp -q -o "$pics/$p-16.bmp" "$pics/$p.bmp"
            convert "$pics/$p-16.bmp" -type TrueColor BMP3:"$pics/$p-24.bmp"
            names+=("$p")
        done
    else
        # The interface picture, cut to 1024 x 768, and the photograph.
        convert "$pics/interface.png" -crop 1024x768+0+0 +repage "$pics/ui1024.png"
        "$bin/tarvo-rle" convert --to rle -q -o "$pics/ui1024.bmp" "$pics/ui1024.png"
        convert "$pics/ui1024.png" -type TrueColor BMP3:"$pics/ui1024-24.bmp"
        names=(ui1024 photo)
    fi
    misses=()
    for p in "${names[@]}"; do
        gdk=(gdk-pixbuf-thumbnailer -s 256 "$pics/$p-24.bmp" "$o")
        ours=("$bin/tarvo-rle-thumbnailer" -s 256 "$pics/$p.bmp" "$o")
        cli=("$bin/tarvo-rle" thumbnail -s 256 "$pics/$p.bmp" "$o")
        start=("$bin/tarvo-rle" --version)
        measure "$runs" gdk ours cli start
        printf '| %s | %s (%s) | %s (%s) | %s (%s) | %s (%s) | %s (%s) | %s (%s) | %s, %s |\n' "$p" \
            "${ms[gdk]}" "${cpu[gdk]}" "${ms[ours]}" "${cpu[ours]}" "$(ratio ours gdk)" \
            "$(cpuRatio ours gdk)" "${ms[cli]}" "${cpu[cli]}" "$(ratio cli gdk)" "$(cpuRatio cli gdk)" \
            "${ms[start]}" "${cpu[start]}" "${mib[gdk]}" "${mib[ours]}"
        if awk -v r="$(ratio cli gdk)" 'BEGIN { exit !(r > 0.5) }'; then
            misses+=("$p ($(ratio cli gdk))")
        fi
    done
    echo
    if [ ${#misses[@]} -eq 0 ]; then
        echo "Target: \`tarvo-rle thumbnail -s 256\` ≤ 0.5 × gdk-pixbuf-thumbnailer, wall time: met"
    else
        echo "Target: \`tarvo-rle thumbnail -s 256\` ≤ 0.5 × gdk-pixbuf-thumbnailer, wall time: MISSED: ${misses[*]}"
    fi
else
    echo "gdk-pixbuf-thumbnailer is not installed (apt-get install libgdk-pixbuf2.0-bin)."
fi
