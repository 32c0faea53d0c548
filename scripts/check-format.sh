#!/usr/bin/env bash
# Checks the C and C++ sources against the root .clang-format and lists the
# files whose formatting differs; exits 1 when there is any. Fix them with
#   clang-format -i FILE...
# The files are those git tracks (outside a checkout: every source outside
# the build folders). CLANG_FORMAT names another clang-format.
set -euo pipefail
cd "$(dirname "$0")/.."
clang_format="${CLANG_FORMAT:-clang-format}"
patterns=('*.c' '*.cc' '*.cpp' '*.cxx' '*.h' '*.hh' '*.hpp' '*.hxx')

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files -- "${patterns[@]}")
else
    names=()
    for p in "${patterns[@]}"; do names+=(-o -name "$p"); done
    mapfile -t files < <(find . \( -name '.git' -o -name 'build*' \) -prune -o -type f \
        \( "${names[@]:1}" \) -print | sed 's|^\./||' | sort)
fi

# One clang-format for all files; each difference is reported as
# "FILE:LINE:COLUMN: error: code should be clang-formatted".
status=0
report="$("$clang_format" --style=file --dry-run --Werror "${files[@]}" 2>&1)" || status=$?
mapfile -t unformatted < <(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' \
    <<<"$report" | uniq)
if [ "$status" -ne 0 ] && [ ${#unformatted[@]} -eq 0 ]; then
    # It failed for another reason (an unreadable file, a broken .clang-format).
    printf '%s\n' "$report" >&2
    exit 2
fi

if [ ${#unformatted[@]} -gt 0 ]; then
    echo "${#unformatted[@]} of ${#files[@]} files differ from .clang-format ($("$clang_format" --version)):"
    printf '  %s\n' "${unformatted[@]}"
    echo "Fix them with: clang-format -i FILE..."
    exit 1
fi
echo "All ${#files[@]} C and C++ files follow .clang-format."
