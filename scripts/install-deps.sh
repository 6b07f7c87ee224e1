#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, where they are missing.
set -euo pipefail
packages=(cmake ninja-build g++ pkg-config zlib1g-dev libxml2-dev libxml2-utils libssl-dev libdeflate-dev
          libgtest-dev googletest python3 snakemake
          # the one-node Slurm cluster of the workflow test
          slurm-wlm munge
          # other programs' readers, which the tests check the condensed runs against
          libpwiz-tools libmstoolkit-tools comet-ms
          # OpenMS's validator, readers and the PSI schemas and vocabularies (mzML runs)
          topp openms-common
          # the web servers, the browser and the driver of the web tests
          lighttpd apache2 curl chromium nodejs
          # the benchmarks' timer (bench/peers.sh, bench/million.sh)
          time
          # clang and libFuzzer for the fuzz targets (scripts/fuzz.sh)
          clang-14 libclang-rt-14-dev libfuzzer-14-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Some builds of nodejs bring npm with them; Debian's own needs the npm package.
command -v npm >/dev/null || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}"
fi
# The browser tests' driver, locked in package-lock.json.
if [ ! -d "$(dirname "$0")/../node_modules/puppeteer-core" ]; then
  (cd "$(dirname "$0")/.." && npm ci --no-audit --no-fund --loglevel=error)
fi
