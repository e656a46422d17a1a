#!/bin/sh
# make fuzz: builds the libFuzzer targets with clang into build-fuzz/ and runs
# each for SECONDS (the first argument, default 60) of its own time, one after
# the other, on its committed seeds (fuzz/corpus/<name>) and the inputs that
# earlier runs here found (build-fuzz/corpus/<name>). A finding is kept in
# build-fuzz/findings/<name>/ and makes the script fail.
# FUZZ_ONLY="wildcard lines" runs only those; FUZZ_FLAGS adds libFuzzer flags.
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=build-fuzz

# clang and its fuzzing runtime; the rest of what the build needs.
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }\n' \
  >"$probe/probe.cpp"
if ! clang++ -fsanitize=fuzzer "$probe/probe.cpp" -o "$probe/probe" >/dev/null 2>&1; then
  EXTRA_PACKAGES="clang libclang-rt-dev" sh scripts/install-deps.sh
else
  sh scripts/install-deps.sh
fi

flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g"
cmake -S . -B $build -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ \
  -DORVANDEL_TESTS=OFF -DORVANDEL_FUZZ=ON -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build $build -j "${JOBS:-$(nproc)}" --target fuzz_targets

# The longest input each target takes: the disk targets read whole images.
max_len() {
  case $1 in
    plomir | cirv) echo 65536 ;;
    partitions) echo 131072 ;;
    fatread | fatwrite) echo 300000 ;;
    lines) echo 8192 ;;
    *) echo 4096 ;;
  esac
}

export ASAN_OPTIONS="detect_leaks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
failed=""
passed=0
for name in ${FUZZ_ONLY:-wildcard caret lines geometry plomir cirv fatread fatwrite partitions}; do
  work=$build/corpus/$name
  findings=$build/findings/$name
  mkdir -p "$work" "$findings"
  echo "== fuzz_$name: $seconds s"
  if "$build/bin/fuzz_$name" "$work" "fuzz/corpus/$name" -max_total_time="$seconds" \
    -max_len="$(max_len "$name")" -timeout=30 -rss_limit_mb=4096 -print_final_stats=1 \
    -artifact_prefix="$findings/" ${FUZZ_FLAGS:-} >"$build/fuzz_$name.log" 2>&1; then
    grep -E '^Done' "$build/fuzz_$name.log"
    passed=$((passed + 1))
  else
    tail -n 40 "$build/fuzz_$name.log"
    echo "fuzz_$name: finding kept in $findings/ (log: $build/fuzz_$name.log)"
    failed="$failed $name"
  fi
done
count=$(echo $failed | wc -w)
[ -z "$failed" ] || echo "fuzz targets with findings:$failed"
echo "fuzz: $passed passed, $count failed"
[ -z "$failed" ]
