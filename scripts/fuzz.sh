#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer and UndefinedBehaviorSanitizer)
# and runs every target for SECONDS seconds (default 30); fails when any target finds a
# crash, a sanitizer report, an oracle failure, a leak of time (a hang) or memory.
#
#   scripts/fuzz.sh [SECONDS]
#
# Environment: FUZZ_JOBS targets at once (default 1), FUZZ_TARGETS a space-separated
# subset, FUZZ_BUILD_DIR (default build-fuzz), FUZZ_BUILD_JOBS for the build (default 6).
# The working corpus of each target grows under FUZZ_BUILD_DIR/corpus/<target>; it starts
# from fuzz/seeds/<target>, the sample files of tests/data and the fuzz regressions. A
# finding is copied to tests/data/fuzz-regressions/<target>/, where the test suite runs it
# through the same target function: commit it with the mend.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${1:-30}
jobs=${FUZZ_JOBS:-1}
build=${FUZZ_BUILD_DIR:-build-fuzz}
# The targets work in a scratch directory of their own, so every path they get is absolute.
case $build in /*) ;; *) build=$root/$build ;; esac
build_jobs=${FUZZ_BUILD_JOBS:-6}
cxx=$(command -v clang++-14 || command -v clang++)
cc=$(command -v clang-14 || command -v clang)

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_C_COMPILER="$cc" -DSCANBINDER_FUZZ=ON -DSCANBINDER_TESTS=OFF -DSCANBINDER_BENCH=OFF \
  -DSCANBINDER_WERROR=ON >/dev/null
cmake --build "$build" --target fuzz_targets -j "$build_jobs"

all_targets=$(grep -o '{"[a-z0-9_]*", fuzz_' fuzz/targets/targets.cc | sed 's/{"\([a-z0-9_]*\)".*/\1/')
targets=${FUZZ_TARGETS:-$all_targets}

samples=tests/data
[ -d "$samples/samples" ] && samples="$samples/samples"
[ -n "$(ls "$samples"/*.pkl "$samples"/*.dta 2>/dev/null)" ] || samples=../shared/samples

# Seeds that are files of a format as they lie in the sample folder; the peak-list target
# takes the dialect in its first byte (0 pkl, 1 dta).
gather_samples() {
  local target=$1 into=$2
  case $target in
    peak_list)
      for f in "$samples"/*.pkl; do [ -f "$f" ] && { printf '\0'; cat "$f"; } >"$into/sample-$(basename "$f")"; done
      for f in "$samples"/*.dta; do [ -f "$f" ] && { printf '\1'; cat "$f"; } >"$into/sample-$(basename "$f")"; done ;;
    vrconfig) cp config/msparams_lith/vrconfig.xml "$into/shipped-vrconfig.xml" ;;
    mzml) for f in "$samples"/*.mzML; do [ -f "$f" ] && cp "$f" "$into/sample-$(basename "$f")"; done ;;
    mzxml_index) for f in "$samples"/*.mzXML; do [ -f "$f" ] && cp "$f" "$into/sample-$(basename "$f")"; done ;;
    mzxml_lookup)
      for f in "$samples"/*.mzXML; do [ -f "$f" ] && { echo a.pkl; cat "$f"; } >"$into/sample-$(basename "$f")"; done ;;
    mzxml_scan_header | mzxml_peaks)
      # One seed per scan (at most 20 a file), cut where the scan starts; the peaks target
      # takes the scan's peak count in its first two bytes.
      python3 - "$target" "$into" "$samples"/*.mzXML <<'PY'
import re, sys
target, into = sys.argv[1], sys.argv[2]
for path in sys.argv[3:]:
    text = open(path, 'rb').read()
    starts = [m.start() for m in re.finditer(rb'<scan[ \n]', text)][:20]
    for i, start in enumerate(starts):
        end = text.find(b'<scan', start + 5)
        scan = text[start:end if end > 0 else len(text)][:65536]
        name = '%s/sample-%s-%d' % (into, path.rsplit('/', 1)[-1], i)
        if target == 'mzxml_peaks':
            count = re.search(rb'peaksCount="(\d+)"', scan)
            at = scan.find(b'<peaks')
            if count is None or at < 0:
                continue
            n = min(int(count.group(1)), 65535)
            scan = bytes([n & 255, n >> 8]) + scan[at:]
        open(name, 'wb').write(scan)
PY
      ;;
    usermod) { echo Carbamyl; cat config/msparams_lith/usermod.txt; } >"$into/shipped-usermod" ;;
  esac
  return 0
}

run_target() {
  local target=$1
  local corpus=$build/corpus/$target findings=$build/findings/$target seeds=$build/seeds/$target
  mkdir -p "$corpus" "$findings" "$seeds"
  rm -f "$findings"/*
  gather_samples "$target" "$seeds"
  local inputs=("$corpus" "$seeds" "$root/fuzz/seeds/$target")
  [ -d tests/data/fuzz-regressions/"$target" ] && inputs+=("$root/tests/data/fuzz-regressions/$target")
  local dict=()
  [ -f fuzz/dict/"$target".dict ] && dict=(-dict="$root/fuzz/dict/$target.dict")
  local log=$build/findings/$target.log
  local status=0
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=65536 -print_final_stats=1 -artifact_prefix="$findings/" "${dict[@]}" \
    "${inputs[@]}" >"$log" 2>&1 || status=$?
  local executions
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  if [ "$status" -ne 0 ] || [ -n "$(ls "$findings" 2>/dev/null)" ]; then
    echo "FAIL $target (status $status, ${executions:-?} executions); log: $log"
    grep -E 'ERROR|runtime error|oracle|SUMMARY' "$log" | head -5 || true
    mkdir -p tests/data/fuzz-regressions/"$target"
    for f in "$findings"/*; do
      [ -f "$f" ] && cp "$f" tests/data/fuzz-regressions/"$target"/ &&
        echo "  saved tests/data/fuzz-regressions/$target/$(basename "$f")"
    done
    return 1
  fi
  echo "ok   $target: ${executions:-?} executions in ${seconds}s"
}

failed=0
if [ "$jobs" -le 1 ]; then
  for t in $targets; do run_target "$t" || failed=1; done
else
  rm -f "$build"/findings/*.failed
  for t in $targets; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
    (run_target "$t" || touch "$build/findings/$t.failed") &
  done
  wait
  [ -z "$(ls "$build"/findings/*.failed 2>/dev/null)" ] || failed=1
fi
exit $failed
