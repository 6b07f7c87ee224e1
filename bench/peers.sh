#!/usr/bin/env bash
# scanBinder beside the other programs that do its jobs, on the same generated spectra:
# msconvert (ProteoWizard) and OpenMS's FileConverter turn the spectra, as one MGF file,
# into an mzXML and an mzML run, as the condensing turns the PKL files into one; OpenMS's
# DTAExtractor writes one file a spectrum from the mzML run, as the expansion writes one
# PKL file a scan. Every program runs at its own default (scanBinder on every processor).
# Prints the best wall time of the runs, the peak resident memory, the output's size,
# and each peer's time as a multiple of scanBinder's on the same job.
#
# Usage: bench/peers.sh [spectra,spectra,... (20000,100000)] [runs (3)] [build directory (build)]
# The peers come from scripts/install-deps.sh (libpwiz-tools, topp). A peer that is not
# installed, or a job scanBinder cannot do in this build (condensing to mzML), shows as
# "n/a".
set -euo pipefail

source_dir="$(cd "$(dirname "$0")/.." && pwd)"
sizes="${1:-20000,100000}"
runs="${2:-3}"
build="$(cd "${3:-$source_dir/build}" && pwd)"
program="$build/scanBinder"
[ -x "$program" ] || { echo "no scanBinder at $program" >&2; exit 1; }
config="--config=$source_dir/config/msparams_lith"

# time_best COMMAND...: the best wall time of the runs and the largest peak memory,
# as "seconds MiB"; "n/a" when the command fails. before_each (a shell function) runs
# before every run, untimed.
before_each() { :; }
time_best() {
  local best="" rss=0 out wall kib
  for _ in $(seq "$runs"); do
    before_each
    if ! /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >/dev/null 2>&1; then
      echo "n/a"
      return
    fi
    read -r wall kib < "$work/time.txt"
    if [ -z "$best" ] || python3 -c "import sys; sys.exit(0 if $wall < $best else 1)"; then best=$wall; fi
    if [ "$kib" -gt "$rss" ]; then rss=$kib; fi
  done
  python3 -c "print('%.3f %.1f' % ($best, $rss / 1024.0))"
}

# row JOB TOOL RESULT BYTES REFERENCE: one line of the table.
row() {
  local job="$1" tool="$2" result="$3" bytes="$4" reference="$5"
  if [ "$result" = "n/a" ]; then
    printf "  %-18s %-26s %10s\n" "$job" "$tool" "n/a"
    return
  fi
  local wall=${result% *} mib=${result#* } ratio="1.00"
  if [ "$reference" != "n/a" ]; then ratio=$(python3 -c "print('%.2f' % ($wall / ${reference% *}))"); fi
  printf "  %-18s %-26s %8.3f s %8.1f MiB %12s bytes %6sx\n" "$job" "$tool" "$wall" "$mib" "$bytes" "$ratio"
}

size_of() { if [ -e "$1" ]; then stat -c %s "$1"; else echo "-"; fi; }
have() { command -v "$1" >/dev/null 2>&1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/peers.XXXXXX")"
trap 'rm -rf "$work"' EXIT

for spectra in ${sizes//,/ }; do
  rm -rf "${work:?}"/*
  mkdir -p "$work/data"
  python3 "$source_dir/scripts/generate_pkl_run.py" "$work/data" --run run7 --peaks 225 --seed 1 \
    --spectra "$spectra" >/dev/null
  # The same spectra as one MGF file, in the list's order.
  python3 - "$work/data/run7" "$work/data/run7.list" "$work/run7.mgf" <<'EOF'
import os, sys
directory, listing, target = sys.argv[1:]
with open(target, "w") as out:
    for name in open(listing).read().split():
        lines = open(os.path.join(directory, name)).read().split("\n")
        mz, intensity, charge = lines[0].split()[:3]
        out.write("BEGIN IONS\nTITLE=%s\nPEPMASS=%s %s\n" % (name, mz, intensity))
        if charge != "0":
            out.write("CHARGE=%s+\n" % charge)
        for line in lines[1:]:
            if line.strip():
                out.write(line.replace("\t", " ") + "\n")
        out.write("END IONS\n")
EOF
  printf "%s spectra of about 225 peaks, best of %s runs, load average %s on %s processors:\n" "$spectra" "$runs" \
    "$(cut -d' ' -f1 /proc/loadavg)" "$(nproc)"

  sb=$(time_best "$program" condense "$config" -q -o "$work/sb.mzXML" "$work/data/run7")
  row "condense to mzXML" "scanBinder" "$sb" "$(size_of "$work/sb.mzXML")" "$sb"
  sbfast=$(time_best "$program" condense "$config" -q --deflate libdeflate \
    -o "$work/sbfast.mzXML" "$work/data/run7")
  row "" "scanBinder, libdeflate" "$sbfast" "$(size_of "$work/sbfast.mzXML")" "$sb"
  r="n/a"; have msconvert && r=$(time_best msconvert "$work/run7.mgf" --mzXML -z -o "$work" --outfile ms.mzXML)
  row "" "msconvert" "$r" "$(size_of "$work/ms.mzXML")" "$sb"
  r="n/a"; have FileConverter && r=$(time_best FileConverter -in "$work/run7.mgf" -out "$work/fc.mzXML")
  row "" "OpenMS FileConverter" "$r" "$(size_of "$work/fc.mzXML")" "$sb"

  sbml=$(time_best "$program" condense "$config" -q -o "$work/sb.mzML" "$work/data/run7")
  row "condense to mzML" "scanBinder" "$sbml" "$(size_of "$work/sb.mzML")" "$sbml"
  r="n/a"; have msconvert && r=$(time_best msconvert "$work/run7.mgf" --mzML -z -o "$work" --outfile ms.mzML)
  row "" "msconvert" "$r" "$(size_of "$work/ms.mzML")" "$sbml"
  r="n/a"; have FileConverter && r=$(time_best FileConverter -in "$work/run7.mgf" -out "$work/fc.mzML")
  row "" "OpenMS FileConverter" "$r" "$(size_of "$work/fc.mzML")" "$sbml"

  # Expansion into a fresh directory each run.
  before_each() { rm -rf "$work/out"; mkdir -p "$work/out"; sync; }
  ex=$(time_best "$program" expand -q "$work/sb.mzXML" -d "$work/out")
  row "expand" "scanBinder (mzXML)" "$ex" "-" "$ex"
  r="n/a"; [ -e "$work/sb.mzML" ] && r=$(time_best "$program" expand -q "$work/sb.mzML" -d "$work/out")
  row "" "scanBinder (mzML)" "$r" "-" "$ex"
  r="n/a"; have DTAExtractor && [ -e "$work/ms.mzML" ] && r=$(time_best DTAExtractor -in "$work/ms.mzML" -out "$work/out/run7")
  row "" "OpenMS DTAExtractor (mzML)" "$r" "-" "$ex"
  before_each() { :; }
done
