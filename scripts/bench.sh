#!/usr/bin/env bash
# Builds the benchmarks in Release in build-bench/ and runs them all:
#   scripts/bench.sh [extra Google Benchmark flags for the codec runs]
# Prints the machine; the codec tables: codec_bench on the generated
# pictures and on the real ones that bench/collect_pictures.sh makes in
# build-bench/pictures, from a warm heap and from fresh buffers, in
# processes of the two kinds run in turn, TARVO_BENCH_ROUNDS of each
# (default 3) with 3 repetitions of every benchmark interleaved at random,
# each repetition at least TARVO_BENCH_MIN_TIME seconds of CPU time (default
# 0.1), each rate the median of all repetitions; the peak memory of a decode
# from disk; the viewer's and tarvo-rle's ratios (app_bench); and tarvo-rle's
# thumbnail against gdk-pixbuf-thumbnailer on real 1024 x 768 pictures.
# Every target is printed met or missed. TARVO_BENCH_BEFORE names a folder
# holding an earlier run's codec-warm-*.json, to compare the fresh rates with
# the warm ones of an earlier tree as well (see bench/codec_tables.py).
# Each round also runs a warm process with our large buffers on the heap
# (--large-blocks=heap), for the kept mappings against the ordinary heap.
# Whole tarvo-rle processes on real pictures (bench/batch_bench.py) are
# compared with tarvo-rle of TARVO_BENCH_BASE (default 54e9b26, the tree
# before large buffers were kept for reuse), built from a `git archive` of
# that commit in build-bench/base/.
# The full console output of each program is kept in build-bench/*.log, the
# codec runs' JSON in build-bench/codec-*.json.
set -euo pipefail
source "$(dirname "$0")/setup.sh"
tarvo_install_deps viewer bench

dir="$TARVO_ROOT/build-bench"
# Release, with the benchmarks; the later build type wins over the default.
tarvo_configure build-bench -DCMAKE_BUILD_TYPE=Release -DTARVO_BUILD_BENCH=ON -DTARVO_BUILD_TESTS=OFF >/dev/null
targets=(codec_bench rle_decode_memory)
have_apps=false
if ninja -C "$dir" -t targets all 2>/dev/null | grep '^app_bench:' >/dev/null; then
    targets+=(app_bench tarvo-rle tarvo-rle-thumbnailer)
    have_apps=true
fi
cmake --build "$dir" --parallel "$(nproc)" --target "${targets[@]}" >"$dir/build.log" 2>&1 || {
    cat "$dir/build.log" >&2
    exit 1
}
bin="$dir/bin"
pictures="$dir/pictures"
"$TARVO_ROOT/bench/collect_pictures.sh" "$pictures" >"$dir/collect_pictures.log" 2>&1 || {
    cat "$dir/collect_pictures.log" >&2
    exit 1
}

echo "## Machine"
echo "- $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "- $(uname -sr), load average $(cut -d' ' -f1-3 /proc/loadavg) at the start"
echo "- $(date -u '+%Y-%m-%d %H:%M UTC'), commit $(git -C "$TARVO_ROOT" rev-parse --short HEAD)"
echo

echo "## Codecs"
echo
rounds="${TARVO_BENCH_ROUNDS:-3}"
min_time="${TARVO_BENCH_MIN_TIME:-0.1}"
rm -f "$dir"/codec-*.json
warm=() fresh=() heap_ours=()
for ((r = 1; r <= rounds; r++)); do
    # Warm first in odd rounds, fresh first in even ones.
    order=(warm fresh heap)
    if ((r % 2 == 0)); then order=(heap fresh warm); fi
    for kind in "${order[@]}"; do
        out="$dir/codec-$kind-$r.json"
        heap="$kind" large=()
        if [ "$kind" = heap ]; then heap=warm large=(--large-blocks=heap); fi
        "$bin/codec_bench" --heap="$heap" "${large[@]}" --pictures="$pictures" \
            --benchmark_repetitions=3 \
            --benchmark_enable_random_interleaving=true --benchmark_min_time="$min_time" \
            --benchmark_out="$out" --benchmark_out_format=json "$@" \
            >"$dir/codec_bench-$kind-$r.log" 2>&1
        case "$kind" in
        warm) warm+=("$out") ;;
        fresh) fresh+=("$out") ;;
        *) heap_ours+=("$out") ;;
        esac
    done
done
before=()
if [ -n "${TARVO_BENCH_BEFORE:-}" ]; then
    before=(--before "$TARVO_BENCH_BEFORE"/codec-warm-*.json)
fi
python3 "$TARVO_ROOT/bench/codec_tables.py" --warm "${warm[@]}" --fresh "${fresh[@]}" \
    --heap-ours "${heap_ours[@]}" "${before[@]}" || true
echo

echo "## Decoding a file from disk: peak memory (MiB)"
echo
echo "| picture | file | raster | peak growth | file + raster + 1 MiB | |"
echo "|---|---:|---:|---:|---:|---|"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
for kind in flat noise; do
    "$bin/rle_decode_memory" make "$tmp/$kind.bmp" "$kind" 4096
    "$bin/rle_decode_memory" "$tmp/$kind.bmp" "$kind" 4096 || true
done
echo

if $have_apps; then
    echo "## Viewer and command-line tool (median of 3 repetitions, wall-clock time)"
    echo
    "$bin/app_bench" --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true \
        --benchmark_min_time=1 >"$dir/app_bench.log" 2>&1
    sed -n '/^| measure/,$p' "$dir/app_bench.log"
    echo
    # Page Down again with our large buffers on the heap and on a mapping
    # each (unmapped when freed: how large blocks were handled before they
    # were kept), one process each, right after the run above.
    echo "Page Down through 50 files of 1920 x 1080, key to painted, by where our large buffers come from (median of 3 passes)"
    echo
    echo "| large blocks | ms a step |"
    echo "|---|---:|"
    for blocks in kept heap fresh; do
        TARVO_LARGE_BLOCKS="$blocks" "$bin/app_bench" --benchmark_filter=page_down \
            --benchmark_repetitions=3 --benchmark_out="$dir/page-down-$blocks.json" \
            --benchmark_out_format=json >"$dir/page-down-$blocks.log" 2>&1 || true
        python3 -c 'import json, statistics, sys
runs = [b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("run_type") == "iteration"]
print("| %s | %.2f |" % (sys.argv[2], statistics.median(b["real_time"] for b in runs)))' \
            "$dir/page-down-$blocks.json" "$blocks" || echo "| $blocks | failed |"
    done
    echo
    echo "## tarvo-rle on real pictures, whole processes"
    echo
    base_commit="${TARVO_BENCH_BASE:-54e9b26}"
    base="$dir/base"
    if [ "$(cat "$base/commit" 2>/dev/null)" != "$base_commit" ]; then
        rm -rf "$base"
        mkdir -p "$base/src"
        git -C "$TARVO_ROOT" archive "$base_commit" | tar -x -C "$base/src"
        echo "$base_commit" >"$base/commit"
    fi
    cmake -S "$base/src" -B "$base/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DTARVO_BUILD_TESTS=OFF "${launcher[@]}" >/dev/null
    cmake --build "$base/build" --parallel "$(nproc)" --target tarvo-rle >"$base/build.log" 2>&1
    python3 "$TARVO_ROOT/bench/batch_bench.py" --new "$bin" --base "$base/build/bin/tarvo-rle" \
        --base-name "$base_commit" --pictures "$pictures" --rounds "${TARVO_BENCH_BATCH_ROUNDS:-5}"
    echo
    TARVO_THUMB_PART=gdk TARVO_THUMB_PICTURES="$pictures/thumbnail" TARVO_BENCH_BIN="$bin" \
        "$TARVO_ROOT/bench/thumbnail_bench.sh" 11 | sed -n '/^## tarvo-rle-thumbnailer/,$p'
else
    echo "(The viewer or tarvo-rle is not in the tree: their targets were not measured.)"
fi
