# Shared by ./run, ./test and .ci/run: install what is missing, then configure and build.
# Sourced, not executed.

TARVO_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# tarvo_install_deps LIST...: installs the packages of packaging/deps/LIST.txt
# (comments and blank lines skipped) that are not installed yet; a line
# `PACKAGE?COMMAND` names a package wanted only for a command that is not
# there yet (npm: a Node.js from elsewhere brings its own and conflicts
# with Debian's package). Before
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
            if [[ "$pkg" == *"?"* ]]; then
                command -v "${pkg#*\?}" >/dev/null && continue
                pkg="${pkg%%\?*}"
            fi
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
    tarvo_apt $sudo apt-get update
    tarvo_apt $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y \
        --no-install-recommends "${missing[@]}"
}

# How long an apt-get call waits for another apt (a fresh desktop's
# unattended upgrades hold its locks for minutes) before giving up, and how
# often it is tried again meanwhile.
: "${TARVO_APT_LOCK_SECONDS:=900}"
: "${TARVO_APT_LOCK_POLL_SECONDS:=5}"

# tarvo_apt [COMMAND...] apt-get ARGS...: runs apt-get (through COMMAND, such
# as sudo and env), waiting while another program holds apt's locks. DPkg::Lock::Timeout makes apt-get wait for
# dpkg's lock itself; the package lists' lock (apt-get update) it does not
# wait for, so a call that fails on a lock is tried again until the lock is
# free or TARVO_APT_LOCK_SECONDS have passed. Other failures end it at once.
tarvo_apt() {
    local command=() start=$SECONDS status log line waiting=""
    while [ "$1" != apt-get ]; do
        command+=("$1")
        shift
    done
    shift
    command+=(apt-get -o DPkg::Lock::Timeout="$TARVO_APT_LOCK_SECONDS" "$@")
    log="$(mktemp)"
    # The first try shows apt-get's output as it comes; tries after a lock
    # failure show it once they no longer fail on the lock.
    { "${command[@]}" 2>&1 | tee "$log"; status=${PIPESTATUS[0]}; } || true
    while true; do
        line="$(grep -m1 'Could not get lock' "$log" || true)"
        if [ "$status" -eq 0 ] || [ -z "$line" ] ||
            [ $((SECONDS - start)) -ge "$TARVO_APT_LOCK_SECONDS" ]; then
            if [ -n "$waiting" ]; then
                cat "$log"
            fi
            rm -f "$log"
            return "$status"
        fi
        if [ -z "$waiting" ]; then
            waiting=yes
            echo "Another program is using apt (${line#E: }); waiting up to" \
                "$TARVO_APT_LOCK_SECONDS s for it to finish..."
        fi
        sleep "$TARVO_APT_LOCK_POLL_SECONDS"
        status=0
        "${command[@]}" >"$log" 2>&1 || status=$?
    done
}

# tarvo_need_display PROGRAM: ends the script with one line when there is no
# display for the viewer's window (Qt would abort with its own message).
tarvo_need_display() {
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
        echo "$1: the viewer needs a display (neither DISPLAY nor WAYLAND_DISPLAY is set); to try it headless: xvfb-run $1" >&2
        exit 1
    fi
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

# tarvo_wine_setup PREFIX: the environment the Windows tests run in: `wine`
# and `wineserver` set to Wine's 64-bit loader and server (Debian puts them
# outside PATH unless the wine package is installed too), a prefix of its
# own at PREFIX, no display (nothing opens a window), Wine's own messages
# off, and neither Mono nor Gecko asked for.
tarvo_wine_setup() {
    wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
    wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
    export WINEPREFIX="$1"
    export WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml="
    unset DISPLAY WAYLAND_DISPLAY
}
