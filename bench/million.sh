#!/usr/bin/env bash
# Every job on a run of a million generated PKL files, beside the same jobs at 100,000:
# condensing to mzXML and to mzML, the check, the expansion into a fresh directory, and
# the viewer's answer for the last scan. Each row gives the wall time, the time per
# spectrum and the peak resident memory; the expansion also shows the floor's plain
# create-write-close of as many files of the same size on the same threads (bench/floor
# create), which is what the file system alone costs at that size.
#
# Usage: bench/million.sh [spectra,spectra,... (100000,1000000)] [build directory (build)]
# About 5 KB of PKL text a spectrum, written twice (the files and their expansion), and
# 2.7 KB of run: some 15 GB of free space and 2.2 million inodes for the million.
# A job this build cannot do on an mzML run shows as "n/a".
set -euo pipefail

source_dir="$(cd "$(dirname "$0")/.." && pwd)"
sizes="${1:-100000,1000000}"
build="$(cd "${2:-$source_dir/build}" && pwd)"
program="$build/scanBinder"
floor="$build/bench/floor"
[ -x "$program" ] && [ -x "$floor" ] || { echo "no scanBinder or floor in $build" >&2; exit 1; }
config="--config=$source_dir/config/msparams_lith"

# timed COMMAND...: "seconds MiB" of one run, or "n/a" when it fails.
timed() {
  local wall kib
  /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >/dev/null 2>&1 || { echo "n/a"; return; }
  read -r wall kib < "$work/time.txt"
  python3 -c "print('%.3f %.1f' % ($wall, $kib / 1024.0))"
}

# row JOB SPECTRA RESULT [NOTE]: SPECTRA 0 for a job of one request.
row() {
  local job="$1" spectra="$2" result="$3" note="${4:-}"
  if [ "$result" = "n/a" ]; then
    printf "  %-32s %10s\n" "$job" "n/a"
    return
  fi
  local wall=${result% *} mib=${result#* }
  if [ "$spectra" -eq 0 ]; then
    printf "  %-32s %9.2f s %21s %7.1f MiB %s\n" "$job" "$wall" "" "$mib" "$note"
    return
  fi
  printf "  %-32s %9.2f s %8.2f us/spectrum %7.1f MiB %s\n" "$job" "$wall" \
    "$(python3 -c "print($wall * 1e6 / $spectra)")" "$mib" "$note"
}

fresh() { rm -rf "$1"; mkdir -p "$1"; sync; }

work="$(mktemp -d "${TMPDIR:-/tmp}/million.XXXXXX")"
trap 'rm -rf "$work"' EXIT

for spectra in ${sizes//,/ }; do
  rm -rf "${work:?}"/*
  mkdir -p "$work/data"
  start=$(date +%s)
  python3 "$source_dir/scripts/generate_pkl_run.py" "$work/data" --run run7 --peaks 225 --seed 1 \
    --spectra "$spectra" >/dev/null
  sync
  pkl_bytes=$(du -sb "$work/data/run7" | cut -f1)
  printf "%s spectra of about 225 peaks (%s MB of PKL files, generated in %s s), load average %s on %s processors:\n" \
    "$spectra" "$((pkl_bytes / 1000000))" "$(( $(date +%s) - start ))" "$(cut -d' ' -f1 /proc/loadavg)" "$(nproc)"

  row "condense to mzXML" "$spectra" "$(timed "$program" condense "$config" -q -o "$work/data/run7.mzXML" "$work/data/run7")" \
    "($(( $(stat -c %s "$work/data/run7.mzXML") / 1000000 )) MB)"
  mkdir -p "$work/mzml"
  row "condense to mzML" "$spectra" "$(timed "$program" condense "$config" -q -o "$work/mzml/run7.mzML" "$work/data/run7")"
  row "check (mzXML)" "$spectra" "$(timed "$program" check -q "$work/data/run7.mzXML")"
  [ -e "$work/mzml/run7.mzML" ] && row "check (mzML)" "$spectra" "$(timed "$program" check -q "$work/mzml/run7.mzML")"

  last=$(tail -n 1 "$work/data/run7.list")
  mkdir -p "$work/data/gone"
  row "viewer, last scan (mzXML)" 0 "$(timed "$program" view "$config" "$work/data/gone/$last")"
  if [ -e "$work/mzml/run7.mzML" ]; then
    mkdir -p "$work/mzml/gone"
    row "viewer, last scan (mzML)" 0 "$(timed "$program" view "$config" "$work/mzml/gone/$last")"
  fi

  # The PKL files go before the expansion writes as many again.
  rm -rf "$work/data/run7"
  fresh "$work/out"
  expanded=$(timed "$program" expand -q "$work/data/run7.mzXML" -d "$work/out")
  out_bytes=$(du -sb "$work/out" | cut -f1)
  fresh "$work/out"
  if [ -e "$work/mzml/run7.mzML" ]; then
    row "expand (mzML), fresh directory" "$spectra" "$(timed "$program" expand -q "$work/mzml/run7.mzML" -d "$work/out")"
    fresh "$work/out"
  fi
  created=$(timed "$floor" create "$work/out" "$spectra" "$((out_bytes / spectra))")
  ratio="n/a"
  if [ "$expanded" != "n/a" ] && [ "$created" != "n/a" ]; then
    ratio=$(python3 -c "print('%.2f' % (${expanded% *} / ${created% *}))")
  fi
  row "expand (mzXML), fresh directory" "$spectra" "$expanded" "(${ratio}x the file system's create-write-close)"
  row "create-write-close alone" "$spectra" "$created" "($((out_bytes / spectra)) bytes a file)"
  rm -rf "$work/out"
done
