#!/bin/sh
# make deb: a Debian binary package of the ten programs and their manual
# pages, from a finished build: scripts/make-deb.sh [build-dir [out-dir]].
# The programs go to usr/bin, the pages (compressed, as Debian has them) to
# usr/share/man; the package lands in out-dir (the build directory).
set -eu
build=${1:-build}
out=${2:-$build}
version=3.0
arch=$(dpkg --print-architecture)
root=$(mktemp -d "${TMPDIR:-/tmp}/orvandel-deb.XXXXXX")
trap 'rm -rf "$root"' EXIT INT TERM
chmod 755 "$root"

DESTDIR="$root" cmake --install "$build" --prefix /usr --strip >/dev/null
gzip -9n "$root"/usr/share/man/man1/*.1 "$root"/usr/share/man/man7/*.7
mkdir -p "$root/usr/share/doc/orvandel" "$root/DEBIAN"
cat > "$root/usr/share/doc/orvandel/copyright" <<TEXT
Orvandel $version for Linux
(c) 1991 the Orvandel authors - free to copy and share, no warranty made.
TEXT
size=$(du -sk "$root/usr" | cut -f1)
cat > "$root/DEBIAN/control" <<TEXT
Package: orvandel
Version: $version
Architecture: $arch
Maintainer: Orvandel maintainers <maintainers@orvandel.invalid>
Installed-Size: $size
Depends: libc6, libgcc-s1, libstdc++6
Section: utils
Priority: optional
Description: ten DOS utilities for files and disks, on Linux
 Text search (quarl), a command timer (run), copy (tova), attributes (mesk),
 a directory lister (brone), directory rename (wunt), delete (zerk),
 deleted-file recovery on FAT volumes (plomir), a file locator (nuvra) and
 volume labels (cirv), running in their own small DOS machine whose drive
 letters map to host folders or to FAT disk images. See orvandel(7).
TEXT
mkdir -p "$out"
package="$out/orvandel_${version}_${arch}.deb"
dpkg-deb --root-owner-group --build "$root" "$package" >/dev/null
echo "$package"
