#!/usr/bin/env bash
# Makes the Debian package of a built tree with CPack into a scratch folder
# and checks what a user would get from it: the files in their places, the
# library dependencies that dpkg-shlibdeps found, a desktop entry that names
# the installed program and icon, the image identical to the build's, and
# the unpacked programs starting. Nothing is installed.
#
# Usage: check_package.sh BUILD_DIR
set -euo pipefail
build=${1:?build directory}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "package: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
debs=("$work"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb, found: ${debs[*]}"
deb=${debs[0]}

[ "$(dpkg-deb -f "$deb" Package)" = kalderix ] || fail "package name is not kalderix"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] || fail "architecture differs from the machine's"
depends=$(dpkg-deb -f "$deb" Depends)
# The package names alone, one a line (versions and alternatives dropped).
names=$(sed 's/([^)]*)//g; s/[,|]/\n/g' <<<"$depends" | tr -d ' ')
for lib in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libqt6serialport6; do
  grep -qxF "$lib" <<<"$names" || fail "Depends lacks $lib: $depends"
done

dpkg-deb -x "$deb" "$work/root"
root=$work/root/usr
want=(bin/Nyr bin/kalderix-sim share/kalderix/main.hex share/applications/io.kalderix.Nyr.desktop)
for size in 16 32 48 64 128 256; do want+=("share/icons/hicolor/${size}x${size}/apps/kalderix-nyr.png"); done
for f in "${want[@]}"; do [ -f "$root/$f" ] || fail "missing /usr/$f"; done
for f in bin/Nyr bin/kalderix-sim; do [ -x "$root/$f" ] || fail "/usr/$f is not executable"; done

cmp -s "$root/share/kalderix/main.hex" "$build/firmware/main.hex" || fail "main.hex differs from the build's"

for size in 16 32 48 64 128 256; do
  got=$(identify -format '%m %wx%h' "$root/share/icons/hicolor/${size}x${size}/apps/kalderix-nyr.png")
  [ "$got" = "PNG ${size}x${size}" ] || fail "icon ${size}x${size} is $got"
done

desktop=$root/share/applications/io.kalderix.Nyr.desktop
desktop-file-validate "$desktop" || fail "desktop entry does not validate"
exec_cmd=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
icon=$(sed -n 's/^Icon=//p' "$desktop")
[ -x "$root/bin/$exec_cmd" ] || fail "desktop entry runs $exec_cmd, not an installed program"
[ -f "$root/share/icons/hicolor/48x48/apps/$icon.png" ] || fail "desktop entry names icon $icon, not the installed one"

export ASAN_OPTIONS=detect_leaks=0
"$root/bin/kalderix-sim" --help >"$work/help.txt" || fail "kalderix-sim --help failed"
grep -q -- '--link' "$work/help.txt" || fail "kalderix-sim --help does not list --link"
QT_QPA_PLATFORM=offscreen "$root/bin/Nyr" --help >"$work/nyrhelp.txt" || fail "Nyr --help failed"
grep -q -- '--port' "$work/nyrhelp.txt" || fail "Nyr --help does not list --port"
echo "package: $(basename "$deb") checked"
