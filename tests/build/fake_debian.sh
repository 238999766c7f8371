# Sourced by the tests of scripts/install_deps.sh: fake_debian BIN STATE
# writes stand-ins for dpkg, apt-get, sudo and id into BIN. Every package
# counts as installed except those listed (one a line) in STATE/missing;
# apt-get logs each call to STATE/apt.log and its install takes the
# packages it names off the missing list; sudo logs to STATE/sudo.log and
# runs its command; id -u prints FAKE_UID (0 when unset).
fake_debian() {
    mkdir -p "$1" "$2"
    : >>"$2/missing"
    cat >"$1/dpkg" <<END
#!/bin/sh
[ "\$1" = -s ] && [ \$# -eq 2 ] || { echo "fake dpkg: \$*" >&2; exit 2; }
if grep -qxF "\$2" "$2/missing"; then
    echo "dpkg-query: package '\$2' is not installed and no information is available" >&2
    exit 1
fi
printf 'Package: %s\nStatus: install ok installed\n' "\$2"
END
    cat >"$1/apt-get" <<END
#!/bin/sh
echo "\$*" >>"$2/apt.log"
[ "\$1" = update ] && exit 0
[ "\$1" = install ] || exit 100
shift
for p in "\$@"; do
    case \$p in -*) continue ;; esac
    grep -vxF "\$p" "$2/missing" >"$2/missing.new" || true
    mv "$2/missing.new" "$2/missing"
done
END
    cat >"$1/sudo" <<END
#!/bin/sh
echo "\$*" >>"$2/sudo.log"
exec "\$@"
END
    cat >"$1/id" <<'END'
#!/bin/sh
[ "$1" = -u ] || exit 2
echo "${FAKE_UID:-0}"
END
    chmod +x "$1/dpkg" "$1/apt-get" "$1/sudo" "$1/id"
}
