# Shared by ./run, ./test and .ci/run: install what is missing, then configure and build.
# Sourced, not executed.

TARVO_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# tarvo_install_deps LIST...: installs the packages of packaging/deps/LIST.txt
# (comments and blank lines skipped) that are not installed yet. Before
# installing it prints, for each list, its purpose (the list's first line)
# and what it adds. A second run with everything present makes no apt call.
tarvo_install_deps() {
    local name file line pkg purpose missing=() seen=" " report=""
    for name in "$@"; do
        file="$TARVO_ROOT/packaging/deps/$name.txt"
        local adds=()
        read -r purpose <"$file"
        purpose="${purpose#\#}"
        while read -r line; do
            pkg="${line%%#*}"
            pkg="${pkg//[[:space:]]/}"
            [ -z "$pkg" ] && continue
            # A package two lists share is counted under the first.
            [[ "$seen" == *" $pkg "* ]] && continue
            seen+="$pkg "
            if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
                adds+=("$pkg")
            fi
        done <"$file"
        if [ ${#adds[@]} -gt 0 ]; then
            report+="  packaging/deps/$name.txt, for${purpose}"$'\n'"    ${adds[*]}"$'\n'
            missing+=("${adds[@]}")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing ${#missing[@]} Debian packages (and what they depend on) with apt-get:"
    printf '%s' "$report"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
}

# tarvo_configure DIR [cmake options...]: configure DIR (Ninja, RelWithDebInfo).
tarvo_configure() {
    local dir="$1" launcher=()
    shift
    # Rebuilds of several trees (build, build-asan, a second checkout) share
    # compiled objects through ccache where it is installed.
    if command -v ccache >/dev/null; then
        launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    fi
    cmake -S "$TARVO_ROOT" -B "$TARVO_ROOT/$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        "${launcher[@]}" "$@"
}

# tarvo_build DIR [cmake options...]: configure DIR and build all of it.
tarvo_build() {
    tarvo_configure "$@"
    cmake --build "$TARVO_ROOT/$1" --parallel "$(nproc)"
}
