#!/usr/bin/env bash
# Builds the benchmarks in release mode and prints every performance figure in one table, each
# beside its goal. Takes about two minutes (the transfer benchmarks run on the real clock).
#
#   bash scripts/bench.sh              this tree
#   bash scripts/bench.sh REVISION     another commit (for example HEAD~1), unpacked and built
#                                      under build/ and measured by this tree's report, so that
#                                      figures before and after a change are taken alike
#
# Timing figures need a quiet machine: other builds or tests running at the same time show up
# in them.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --tests

source_dir=.
build_dir=build/bench
if [ $# -gt 0 ]; then
  revision=$(git rev-parse --short "$1^{commit}")
  source_dir=build/bench-source-$revision
  build_dir=build/bench-$revision
  if [ ! -d "$source_dir" ]; then
    mkdir -p "$source_dir"
    git archive "$revision" | tar -x -C "$source_dir"
  fi
fi

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$source_dir" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DRIRUD_BUILD_TESTS=OFF -DRIRUD_BUILD_BENCH=ON \
  "${launcher[@]}" >/dev/null
cmake --build "$build_dir" -j "$(nproc)"
exec python3 scripts/bench_report.py "$build_dir"
