#!/usr/bin/env bash
# Builds and installs scanBinder into out/demo, then runs its main job on the bundled
# sample run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
prefix=$PWD/out/demo
cmake -S . -B build-demo -G Ninja -DCMAKE_BUILD_TYPE=Release -DSCANBINDER_TESTS=OFF -DSCANBINDER_BENCH=OFF >/dev/null
cmake --build build-demo -j "$(nproc)"
cmake --install build-demo --prefix "$prefix" >/dev/null
echo "installed: $prefix/lithbin/scanBinder"
echo "== console: the scan index of samples/demo.mzXML"
"$prefix/lithbin/scanBinder" samples/demo.mzXML </dev/null
