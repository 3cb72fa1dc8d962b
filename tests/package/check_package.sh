#!/usr/bin/env bash
# The Debian package as Debian's tools see it: named as Debian names packages, holding every
# installed file, depending on what the programs load at run time, and clean under lintian.
set -euo pipefail
build=$1
command -v lintian >/dev/null || { echo "lintian is not installed"; exit 77; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out" >"$out/cpack.log" 2>&1 || {
  cat "$out/cpack.log"
  fail "cpack failed"
}
debs=("$out"/*.deb)
[ ${#debs[@]} -eq 1 ] || fail "expected one package, got: ${debs[*]}"
deb=${debs[0]}
version=$(dpkg-deb -f "$deb" Version)
arch=$(dpkg-deb -f "$deb" Architecture)
[ "$(basename "$deb")" = "corvane_${version}_${arch}.deb" ] || fail "named $(basename "$deb")"
[ "$arch" = "$(dpkg --print-architecture)" ] || fail "architecture $arch"

# Loaded at run time without being linked: the store's driver and the SVG plugins.
depends=$(dpkg-deb -f "$deb" Depends)
for package in libqt6sql6-sqlite libqt6svg6 libqt6widgets6 libqt6dbus6 libsystemd0 libgit2; do
  [[ $depends == *"$package"* ]] || fail "Depends lacks $package: $depends"
done

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for file in ./usr/bin/Corvane ./usr/bin/corvane ./usr/libexec/corvane/corvd \
            ./usr/libexec/corvane/corvane-gitprobe ./usr/share/applications/Corvane.desktop \
            ./usr/share/icons/hicolor/scalable/apps/corvane.svg ./usr/lib/systemd/user/corvane.service \
            ./usr/share/man/man1/corvane.1.gz ./usr/share/man/man1/Corvane.1.gz \
            ./usr/share/doc/corvane/copyright ./usr/share/doc/corvane/changelog.gz; do
  grep -qxF "$file" <<<"$contents" || fail "the package lacks $file"
done

dpkg-deb -x "$deb" "$out/root"
# The unit runs the command where the package puts it.
grep -qxF "ExecStart=/usr/bin/corvane run" "$out/root/usr/lib/systemd/user/corvane.service" ||
  fail "the unit's ExecStart: $(grep ExecStart "$out/root/usr/lib/systemd/user/corvane.service")"
# The command line runs where there is no display: no GUI library is loaded.
if readelf -d "$out/root/usr/bin/corvane" | grep -E 'NEEDED.*(Gui|Widgets|xcb)'; then
  fail "corvane links a GUI library"
fi
# The programs run from where the package puts them: `corvane run` finds corvd.
mkdir -p "$out/home"
HOME="$out/home" XDG_DATA_HOME="$out/home/data" XDG_STATE_HOME="$out/home/state" \
  XDG_CONFIG_HOME="$out/home/config" "$out/root/usr/bin/corvane" run >"$out/run.log" 2>&1 &
runner=$!
for _ in $(seq 300); do
  grep -q "Starting corvd" "$out/run.log" && break
  kill -0 "$runner" 2>/dev/null || break
  sleep 0.1
done
grep -q "Starting corvd" "$out/run.log" || { cat "$out/run.log"; fail "corvane run did not start corvd"; }
kill -TERM "$runner"
status=0
wait "$runner" || status=$?
[ "$status" -eq 0 ] || { cat "$out/run.log"; fail "corvane run ended with $status on SIGTERM"; }

# Errors and warnings fail; what lintian only mentions (I:) is listed.
status=0
lintian --fail-on error,warning --info "$deb" >"$out/lintian.log" 2>&1 || status=$?
grep -v 'running with root privileges' "$out/lintian.log" || true
[ "$status" -eq 0 ] || fail "lintian"
echo "$(basename "$deb"): $(dpkg-deb -f "$deb" Installed-Size) KiB installed, lintian clean"
