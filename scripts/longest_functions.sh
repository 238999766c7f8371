#!/bin/sh
# Lists the longest functions of the C and C++ sources under the given
# folders (default: calculator and src), longest first: the number of lines
# from the line that starts the definition to its closing brace, both
# counted, then file:line and the name (with its class or namespace).
# Functions are found by Universal Ctags (Debian: universal-ctags), which
# parses the definitions and gives each its end line; headers are read as
# C++. Only the files git knows are read, so build folders never count.
#
#   scripts/longest_functions.sh [-C TREE] [-n COUNT] [FOLDER...]
#     -C TREE   the git checkout to read (default: the one holding this script)
#     -n COUNT  how many functions to list (default: 10)
set -eu
tree=$(dirname "$0")/..
count=10
while [ $# -gt 0 ]; do
  case $1 in
    -C) tree=${2:?-C takes a folder}; shift 2 ;;
    -n) count=${2:?-n takes a number}; shift 2 ;;
    *) break ;;
  esac
done
cd "$tree"
[ $# -gt 0 ] || set -- calculator src

if ! ctags --version 2>/dev/null | grep -q 'Universal Ctags'; then
  echo "longest_functions: Universal Ctags not found (Debian: apt-get install universal-ctags)" >&2
  exit 2
fi

git ls-files -- "$@" | grep -E '\.(c|cc|cpp|cxx|h|hh|hpp)$' |
  ctags -L - -f - --languages=C,C++ --langmap=C++:+.h --kinds-C=f --kinds-C++=f \
    --fields=+neKZ --sort=no |
  awk -F '\t' '
    {
      line = end = 0; scope = ""
      for (i = 4; i <= NF; i++) {
        if ($i ~ /^line:/) line = substr($i, 6)
        else if ($i ~ /^end:/) end = substr($i, 5)
        else if ($i ~ /^scope:/) { scope = $i; sub(/^scope:[^:]*:/, "", scope) }
      }
      if (end == 0) next
      gsub(/__anon[0-9a-f]+/, "(anonymous)", scope)
      name = (scope == "" ? "" : scope "::") $1
      printf "%d\t%s:%d\t%s\n", end - line + 1, $2, line, name
    }' |
  sort -t "$(printf '\t')" -k1,1nr -k2,2 | head -n "$count"
