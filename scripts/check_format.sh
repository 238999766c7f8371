#!/bin/sh
# Checks that every C and C++ source and header of the project is formatted
# as .clang-format says, without changing any file: clang-format --dry-run
# --Werror on each, the differences listed, and a count at the end. Exits 1
# when any file differs, 2 when clang-format cannot be found.
#
#   scripts/check_format.sh            # the files git knows (or, outside a
#                                      # clone, every source but build folders)
#   CLANG_FORMAT=clang-format-14 scripts/check_format.sh
#
# The style is pinned to clang-format 14 (Debian 12's); another version may
# format some constructs differently, so it is named in the output.
set -eu
cd "$(dirname "$0")/.."

cf=${CLANG_FORMAT:-}
if [ -z "$cf" ]; then
  for c in clang-format-14 clang-format; do
    if command -v "$c" >/dev/null 2>&1; then
      cf=$c
      break
    fi
  done
fi
if [ -z "$cf" ] || ! command -v "$cf" >/dev/null 2>&1; then
  echo "check_format: clang-format not found (Debian: apt-get install clang-format)" >&2
  exit 2
fi
[ -f .clang-format ] || { echo "check_format: no .clang-format at the top of the tree" >&2; exit 2; }

list=$(mktemp)
log=$(mktemp)
trap 'rm -f "$list" "$log"' EXIT
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -- '*.c' '*.cc' '*.cpp' '*.cxx' '*.h' '*.hh' '*.hpp' >"$list"
else
  find . -path './build*' -prune -o -path './.git' -prune -o -type f \
    \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.cxx' \
       -o -name '*.h' -o -name '*.hh' -o -name '*.hpp' \) -print | sed 's|^\./||' | sort >"$list"
fi

files=0
bad=0
diffs=0
while IFS= read -r f; do
  [ -f "$f" ] || continue
  files=$((files + 1))
  if ! "$cf" --style=file --dry-run --Werror "$f" >"$log" 2>&1; then
    bad=$((bad + 1))
    # One "code should be clang-formatted" diagnostic per place that differs.
    n=$(grep -c 'code should be clang-formatted' "$log" || true)
    if [ "$n" -eq 0 ]; then
      cat "$log" >&2  # clang-format failed for another reason: show it
      n=1
    fi
    diffs=$((diffs + n))
    echo "$f: $n difference(s)"
  fi
done <"$list"

version=$("$cf" --version | sed 's/.*version \([0-9.]*\).*/\1/')
if [ "$bad" -ne 0 ]; then
  echo "check_format: $bad of $files files differ from .clang-format ($diffs differences," \
    "clang-format $version); clang-format -i FILE... applies the style" >&2
  exit 1
fi
echo "check_format: all $files files formatted (clang-format $version)"
