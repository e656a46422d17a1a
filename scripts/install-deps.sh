#!/bin/sh
# Installs what the build, the tests and the benchmarks need, when it is
# missing (groff and man check the manual pages, dpkg-deb makes the package,
# strace watches the order of a program's disk writes, The Sleuth Kit's
# icat reads back what PLOMIR recovered, sgdisk and sfdisk make the
# partitioned disk images).
need=""
for pair in c++:g++ cmake:cmake ninja:ninja-build mkfs.fat:dosfstools mcopy:mtools setfattr:attr \
    groff:groff-base man:man-db dpkg-deb:dpkg strace:strace icat:sleuthkit \
    sgdisk:gdisk sfdisk:fdisk; do
  cmd=${pair%%:*}; pkg=${pair#*:}
  command -v "$cmd" >/dev/null 2>&1 || need="$need $pkg"
done
[ -f /usr/include/gtest/gtest.h ] || need="$need libgtest-dev"
for pkg in $EXTRA_PACKAGES; do need="$need $pkg"; done
[ -n "$need" ] || exit 0
if [ "$(id -u)" = 0 ]; then
  echo "installing:$need"
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $need >/dev/null
else
  echo "missing:$need (install them, or run as root)" >&2
  exit 1
fi
