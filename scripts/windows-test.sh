#!/usr/bin/env bash
# Builds the codec (rle/) and its tests (tests/rle) for 64-bit Windows with
# Debian's MinGW-w64 cross compiler and runs the tests under Wine, to show
# that the part every program shares builds and works away from Linux; then
# the Windows parts (the WIC codec, tarvo-rle.exe and their installer, made
# with NSIS) as a user installs them, in a fresh Wine prefix
# (scripts/windows-install-test.sh).
# GoogleTest is built for Windows first, from the source Debian's
# libgtest-dev ships (/usr/src/googletest). Everything stays in build-mingw/:
# the tree, GoogleTest's build and install, and Wine's prefix. Options are
# passed to the tree's cmake (./test's CI mode passes -DTARVO_WERROR=ON).
#
# ./test runs it with CI=true; alone: scripts/windows-test.sh
set -euo pipefail
source "$(dirname "$0")/setup.sh"

out="$TARVO_ROOT/build-mingw"
toolchain="$TARVO_ROOT/scripts/mingw-w64.cmake"
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi

gtest_src=/usr/src/googletest
if [ ! -f "$gtest_src/CMakeLists.txt" ]; then
    echo "No GoogleTest source in $gtest_src (Debian package googletest)" >&2
    exit 1
fi
cmake -S "$gtest_src" -B "$out/googletest-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON \
    -DCMAKE_INSTALL_PREFIX="$out/googletest" "${launcher[@]}" >/dev/null
cmake --build "$out/googletest-build" --parallel "$(nproc)"
cmake --install "$out/googletest-build" >/dev/null

# The codec alone (TARVO_RLE_ONLY); the tests are listed when ctest runs,
# not at build time, so that the build never starts a Windows program.
cmake -S "$TARVO_ROOT" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DTARVO_RLE_ONLY=ON -DTARVO_BUILD_TESTS=ON \
    -DGTest_DIR="$out/googletest/lib/cmake/GTest" \
    -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST "${launcher[@]}" "$@"
cmake --build "$out" --parallel "$(nproc)"

# A prefix of its own, made at the first run.
tarvo_wine_setup "$out/wine"
# One run of the whole program, which is quicker than a Wine start for each
# of ctest's tests.
status=0
"$wine" "$out/bin/rle_tests.exe" --gtest_brief=1 || status=$?
# The server outlives the program by a few seconds: waited for, so that no
# process is left behind.
"$wineserver" -w
# The installer, the codec through WIC and tarvo-rle.exe, against the Linux
# tarvo-rle of build/ (./test builds it first).
"$TARVO_ROOT/scripts/windows-install-test.sh" "$out" "$TARVO_ROOT/build/bin/tarvo-rle" || status=1
exit "$status"
