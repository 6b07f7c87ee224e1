#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole test suite twice: a plain
# build with warnings as errors, and a build under AddressSanitizer and
# UndefinedBehaviorSanitizer with leak detection on, in the tests and in every program
# run they start. What is kept until the end on purpose is listed, with the reason, in
# tests/sanitizer/lsan.supp; the test harness hands that file to both.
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
