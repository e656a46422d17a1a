#!/bin/sh
# make bench: builds the programs optimized and compares each with the Linux
# tool a user would otherwise use; writes bench/RESULTS.md (see bench/README.md).
# BENCH_SCALE=0.1 for a quick check, BENCH_RUNS, BENCH_DATA, BENCH_ONLY.
set -eu
cd "$(dirname "$0")/.."

# What the benchmark needs: the build tools, python3 for the driver, strace
# for the process count, and the peers that do not come with the system:
# ripgrep (rg), fd (fdfind, as Debian names it), The Sleuth Kit (icat) and
# setfattr (the real-data attribute pair).
# grep, find, ls, cp, rm, stat and taskset come with the system.
need=""
for pair in cmake:cmake ninja:ninja-build g++:g++ python3:python3 strace:strace rg:ripgrep \
    fdfind:fd-find icat:sleuthkit setfattr:attr; do
  cmd=${pair%%:*}; pkg=${pair#*:}
  command -v "$cmd" >/dev/null 2>&1 || need="$need $pkg"
done
if [ -n "$need" ]; then
  if [ "$(id -u)" = 0 ]; then
    echo "installing:$need"
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $need >/dev/null
  else
    echo "missing:$need (install them, or run as root)" >&2
    exit 1
  fi
fi

cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANDEL_TESTS=OFF \
  -DORVANDEL_BENCH=ON >/dev/null
# A program that fails to build is reported and its pairs are marked so;
# the others are still measured.
cmake --build build-bench -j "$(nproc)" -- -k 0 || echo "warning: not every program was built" >&2
[ -x build-bench/bin/bench_measure ] || { echo "bench_measure was not built" >&2; exit 1; }
exec python3 bench/bench.py build-bench/bin
