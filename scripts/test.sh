#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole test suite twice: a plain
# build with warnings as errors, and a build under AddressSanitizer and
# UndefinedBehaviorSanitizer with leak detection on, in the tests and in every program
# run they start. What is kept until the end on purpose is listed, with the reason, in
# tests/sanitizer/lsan.supp; the test harness hands that file to both.
# Then runs every fuzz target for FUZZ_SECONDS seconds (default 30; 0 skips the fuzzing).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# SCANBINDER_JOBS caps the parallel jobs on a shared machine.
jobs=${SCANBINDER_JOBS:-$(nproc)}
for variant in plain sanitize; do
  dir=build-test-$variant
  flags=(-DSCANBINDER_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo)
  [ "$variant" = sanitize ] && flags+=(-DSCANBINDER_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
  echo "== $variant build"
  cmake -S . -B "$dir" -G Ninja "${flags[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "== $variant tests"
  (cd "$dir" && ASAN_OPTIONS=detect_leaks=1 ctest -j "$jobs" --output-on-failure --timeout 600)
done
fuzz_seconds=${FUZZ_SECONDS:-30}
if [ "$fuzz_seconds" -gt 0 ]; then
  echo "== fuzz targets, ${fuzz_seconds}s each"
  FUZZ_JOBS=${FUZZ_JOBS:-2} FUZZ_BUILD_JOBS=$jobs scripts/fuzz.sh "$fuzz_seconds"
fi
