# Sourced by the checks of a shipped data file against NASA's input, with
# $script (the extraction), $shipped (the file) and $inp (NASA's input) set:
# skipped (exit 77) where the input is not installed; the shipped file must
# be what the script makes from the input; the script's --dump of it is
# left in $dir/dump.
if [ ! -r "$inp" ]; then
    echo "$inp is not installed: skipped"
    exit 77
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT INT TERM
made=$dir/$(basename "$shipped")
python3 "$script" "$inp" "$made" >/dev/null
if ! cmp "$made" "$shipped"; then
    echo "FAIL: $shipped is not what $(basename "$script") makes from $inp"
    exit 1
fi
python3 "$script" --dump "$shipped" >"$dir/dump"
