#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole test suite twice: a plain
# build with warnings as errors, and a build under AddressSanitizer and
# UndefinedBehaviorSanitizer with leak detection on, in the tests and in every program
# run they start. What is kept until the end on purpose is listed, with the reason, in
# tests/sanitizer/lsan.supp; the test harness hands that file to both. The plain suite
# runs at one thread and at seven (SCANBINDER_THREADS); a third build under
# ThreadSanitizer runs the tests of the parallel jobs and the failure seams they use.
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
  if [ "$variant" = plain ]; then
    for threads in 1 7; do
      echo "== plain tests at $threads thread(s)"
      (cd "$dir" && SCANBINDER_THREADS=$threads ctest -j "$jobs" --output-on-failure --timeout 600)
    done
  else
    (cd "$dir" && ASAN_OPTIONS=detect_leaks=1 ctest -j "$jobs" --output-on-failure --timeout 600)
  fi
done

# The parallel paths under ThreadSanitizer: the benchmarks are left out to keep the build
# short on a small machine; a race or a lock-order problem fails the test. A run that
# fails ends with its workers parked where they stopped (the process ends under them, as
# it ends with the single thread's memory still held), so threads left at exit are not
# reported.
dir=build-test-tsan
echo "== thread-sanitizer build"
cmake -S . -B "$dir" -G Ninja -DSCANBINDER_TSAN=ON -DSCANBINDER_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j "$jobs"
echo "== thread-sanitizer tests"
(cd "$dir" && SCANBINDER_THREADS=7 TSAN_OPTIONS="halt_on_error=1:exitcode=66:report_thread_leaks=0" \
  ctest -j "$jobs" --output-on-failure --timeout 600 \
  -R 'Parallel|Pipeline|CondenseTest|ExpandTest|OutputFileFailure|RoundTrip')
