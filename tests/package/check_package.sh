#!/usr/bin/env bash
# Makes the Debian package of a built tree with CPack into a scratch folder
# and checks what a user would get from it: the files in their places, the
# library dependencies that dpkg-shlibdeps found, a desktop entry that names
# the installed program and icon, the image identical to the build's, and
# the unpacked programs starting, the documents and manual pages, the
# AppStream metainfo accepted by appstreamcli, and lintian reporting no error
# and no warning. Nothing is installed.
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
# The condensed face the panel's font is chosen from.
grep -qw fonts-dejavu-extra <<<"$(dpkg-deb -f "$deb" Recommends)" || fail "Recommends lacks fonts-dejavu-extra"

dpkg-deb -x "$deb" "$work/root"
root=$work/root/usr
want=(bin/Nyr bin/kalderix-sim share/kalderix/main.hex share/applications/io.kalderix.Nyr.desktop
      share/metainfo/io.kalderix.Nyr.metainfo.xml share/man/man1/Nyr.1.gz share/man/man1/kalderix-sim.1.gz
      share/doc/kalderix/copyright share/doc/kalderix/changelog.gz share/doc/kalderix/README.md.gz)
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

# The software centres' entry: valid, and naming the installed desktop entry.
metainfo=$root/share/metainfo/io.kalderix.Nyr.metainfo.xml
appstreamcli validate --no-net "$metainfo" >"$work/appstream.txt" 2>&1 ||
  { cat "$work/appstream.txt" >&2; fail "appstreamcli does not accept the metainfo"; }
launchable=$(sed -n 's:.*<launchable type="desktop-id">\(.*\)</launchable>.*:\1:p' "$metainfo")
[ -f "$root/share/applications/$launchable" ] || fail "the metainfo launches $launchable, not the installed entry"

# The changelog is the package's: its latest entry has the package's version.
zcat "$root/share/doc/kalderix/changelog.gz" >"$work/changelog"
logged=$(dpkg-parsechangelog -l "$work/changelog" -S Version)
[ "$logged" = "$(dpkg-deb -f "$deb" Version)" ] || fail "changelog.gz is at $logged, the package at $(dpkg-deb -f "$deb" Version)"
# Each manual page renders without a complaint from groff.
for page in Nyr kalderix-sim; do
  complaints=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$root/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
  [ -z "$complaints" ] || fail "$page.1: $complaints"
done

# lintian: no error, no warning, and none of the hardening and stripping
# notes the build takes care of. Everything it says is shown.
lintian_tags=$(lintian --display-info --pedantic "$deb" 2>&1 | grep -v 'running with root privileges' || true)
[ -z "$lintian_tags" ] || echo "$lintian_tags"
if grep -E '^[EW]: ' <<<"$lintian_tags" >/dev/null; then fail "lintian reports errors or warnings"; fi
for tag in hardening-no-relro hardening-no-bindnow hardening-no-pie hardening-no-fortify-functions \
           binary-has-unneeded-section unstripped-binary-or-object; do
  if grep -q -- " $tag" <<<"$lintian_tags"; then fail "lintian: $tag"; fi
done

export ASAN_OPTIONS=detect_leaks=0
"$root/bin/kalderix-sim" --help >"$work/help.txt" || fail "kalderix-sim --help failed"
grep -q -- '--link' "$work/help.txt" || fail "kalderix-sim --help does not list --link"
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/bin/Nyr" --help >"$work/nyrhelp.txt" || fail "Nyr --help failed"
grep -q -- '--port' "$work/nyrhelp.txt" || fail "Nyr --help does not list --port"
echo "package: $(basename "$deb") checked"
