#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test:
#  - a plain build with warnings as errors, its suite run at one thread and at seven
#    (SCANBINDER_THREADS);
#  - a build under AddressSanitizer and UndefinedBehaviorSanitizer with leak detection on,
#    in the tests and in every program run they start (what is kept until the end on
#    purpose is listed, with the reason, in tests/sanitizer/lsan.supp; the harness hands
#    that file to both);
#  - a build under ThreadSanitizer running the tests of the parallel jobs, the failure
#    seams they use and the concurrent runs;
#  - every fuzz target for FUZZ_SECONDS seconds (default 20: nineteen targets share the machine; 0 skips the fuzzing).
# SCANBINDER_JOBS caps the parallel jobs on a shared machine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=${SCANBINDER_JOBS:-$(nproc)}
started=$SECONDS
stage() { echo "== $* ($((SECONDS - started)) s)"; }

configure_and_build() {
  local dir=$1
  shift
  stage "$dir build"
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

configure_and_build build-test-plain -DSCANBINDER_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
for threads in 1 7; do
  stage "plain tests at $threads thread(s)"
  # The cluster's batch schedules the same jobs whatever the program's thread count, and
  # most of its two minutes is Slurm's own waiting: it runs once, at the first count.
  skip=()
  [ "$threads" = 1 ] || skip=(-E '^workflow\.slurm$')
  (cd build-test-plain && SCANBINDER_THREADS=$threads ctest -j "$jobs" --output-on-failure --timeout 600 "${skip[@]}")
done

configure_and_build build-test-sanitize -DSCANBINDER_WERROR=ON -DSCANBINDER_SANITIZE=ON \
  -DCMAKE_BUILD_TYPE=Debug -DSCANBINDER_BENCH=OFF
stage "sanitizer tests"
# The pages' own scripts are the same whatever the program was built with; the requests
# they send are the serving tests' and run here too.
(cd build-test-sanitize && ASAN_OPTIONS=detect_leaks=1 ctest -j "$jobs" --output-on-failure --timeout 900 \
  -E '^(workflow\.slurm|web\.browser|web\.browser\.apache2|web\.spectrum)$')

# A race or a lock-order problem fails the test. A run that fails ends with its workers
# parked where they stopped (the process ends under them, as it ends with the single
# thread's memory still held), so threads left at exit are not reported.
configure_and_build build-test-tsan -DSCANBINDER_TSAN=ON -DSCANBINDER_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
stage "thread-sanitizer tests"
(cd build-test-tsan && SCANBINDER_THREADS=7 TSAN_OPTIONS="halt_on_error=1:exitcode=66:report_thread_leaks=0" \
  ctest -j "$jobs" --output-on-failure --timeout 900 \
  -R 'Parallel|Pipeline|CondenseTest|ExpandTest|OutputFileFailure|RoundTrip|Concurrency|ReplacedRun|MgfFromMzml|ExpandMzml|MzmlSourceParts.Threads')

fuzz_seconds=${FUZZ_SECONDS:-20}
if [ "$fuzz_seconds" -gt 0 ]; then
  stage "fuzz targets, ${fuzz_seconds} s each"
  FUZZ_JOBS=${FUZZ_JOBS:-$jobs} FUZZ_BUILD_JOBS=$jobs scripts/fuzz.sh "$fuzz_seconds"
fi
stage "all passed"
