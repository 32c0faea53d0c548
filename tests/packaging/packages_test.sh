#!/usr/bin/env bash
# The Debian packages as a user gets them: `cpack -G DEB` of the build into a
# folder of the test's own, then for each package its copyright file and
# changelog in /usr/share/doc/<package>/, and Debian's lintian over all of
# them, which must report no error. Skips (status 77) without lintian or dpkg-shlibdeps.
set -uo pipefail
build="$1"
for tool in lintian dpkg-shlibdeps dpkg-deb cpack; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: $tool is not installed"
        exit 77
    fi
done
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out" >"$out/cpack.log" 2>&1; then
    cat "$out/cpack.log"
    echo "FAIL: cpack"
    exit 1
fi
failures=0
debs=("$out"/*.deb)
if [ ! -e "${debs[0]}" ]; then
    echo "FAIL: cpack made no package"
    exit 1
fi
for deb in "${debs[@]}"; do
    name="$(dpkg-deb -f "$deb" Package)"
    dpkg-deb -c "$deb" >"$out/contents"
    for file in copyright changelog.gz; do
        if ! grep -q " \./usr/share/doc/$name/$file$" "$out/contents"; then
            echo "FAIL: $name has no /usr/share/doc/$name/$file"
            failures=$((failures + 1))
        fi
    done
done
echo "${#debs[@]} packages: $(cd "$out" && echo *.deb)"
# Errors fail the test; warnings and the rest are shown, for the reader.
lintian --tag-display-limit 0 "${debs[@]}" >"$out/lintian.log" 2>&1
cat "$out/lintian.log"
if grep -q '^E: ' "$out/lintian.log"; then
    echo "FAIL: lintian reports errors (E:) above"
    failures=$((failures + 1))
fi
[ "$failures" -eq 0 ] || exit 1
echo "No package lacks its copyright file or changelog; lintian reports no error."
