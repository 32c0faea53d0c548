#!/usr/bin/env bash
# Builds the benchmarks in Release in build-bench/ and runs them all:
#   scripts/bench.sh [extra Google Benchmark flags for the codec run]
# Prints the machine, the codec table (one run of codec_bench, benchmarks
# interleaved at random, each rate the median of 9 repetitions), the
# peak memory of a decode from disk, and the viewer's and tarvo-rle's ratios.
# The full console output of each program is kept in build-bench/*.log.
set -euo pipefail
source "$(dirname "$0")/setup.sh"
tarvo_install_deps viewer bench

dir="$TARVO_ROOT/build-bench"
cmake -S "$TARVO_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DTARVO_BUILD_BENCH=ON -DTARVO_BUILD_TESTS=OFF >/dev/null
targets=(codec_bench rle_decode_memory)
if ninja -C "$dir" -t targets all 2>/dev/null | grep -q '^app_bench:'; then
    targets+=(app_bench)
fi
cmake --build "$dir" --parallel "$(nproc)" --target "${targets[@]}"
bin="$dir/bin"

echo "## Machine"
echo "- $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "- $(uname -sr), load average $(cut -d' ' -f1-3 /proc/loadavg) at the start"
echo "- $(date -u '+%Y-%m-%d %H:%M UTC')"
echo

echo "## Codecs"
"$bin/codec_bench" --benchmark_repetitions=9 \
    --benchmark_enable_random_interleaving=true --benchmark_min_time=0.1 "$@" \
    >"$dir/codec_bench.log" 2>&1
sed -n '/^Megapixels per second/,$p' "$dir/codec_bench.log"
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

if [ -x "$bin/app_bench" ]; then
    echo "## Viewer and command-line tool (median of 3 repetitions, wall-clock time)"
    "$bin/app_bench" --benchmark_repetitions=3 --benchmark_min_time=2 \
        >"$dir/app_bench.log" 2>&1
    sed -n '/^| measure/,$p' "$dir/app_bench.log"
else
    echo "(The viewer or tarvo-rle is not in the tree: their targets were not measured.)"
fi
