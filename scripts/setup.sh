# Shared by ./run, ./test and .ci/run: install what is missing, then configure and build.
# Sourced, not executed.

TARVO_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Reads a package list (comments and blank lines skipped) and installs the
# packages that are not installed yet. A second run with everything present
# makes no apt call at all.
tarvo_install_deps() {
    local list missing=()
    for list in "$@"; do
        while read -r pkg; do
            pkg="${pkg%%#*}"
            pkg="${pkg//[[:space:]]/}"
            [ -z "$pkg" ] && continue
            if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
                missing+=("$pkg")
            fi
        done <"$list"
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
}

# tarvo_build DIR [cmake options...]: configure (once) and build DIR.
tarvo_build() {
    local dir="$1" launcher=()
    shift
    # Rebuilds of several trees (build, build-asan, a second checkout) share
    # compiled objects through ccache where it is installed.
    if command -v ccache >/dev/null; then
        launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    fi
    cmake -S "$TARVO_ROOT" -B "$TARVO_ROOT/$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        "${launcher[@]}" "$@"
    cmake --build "$TARVO_ROOT/$dir" --parallel "$(nproc)"
}
