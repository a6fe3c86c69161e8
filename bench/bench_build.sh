# What the benchmark scripts share; each sources it after its set -euo pipefail:
#
#   root, build          the source tree, and BENCH_BUILD_DIR (default build-bench)
#   bench_build TARGET   the Release build of the benchmarks in build, TARGET built
#   bench_model          generates the VITS-sized benchmark model; prints its path
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${BENCH_BUILD_DIR:-$root/build-bench}"

bench_build() {
  local ort_root
  ort_root=$(bash "$root/scripts/setup.sh" | tail -n 1)
  cmake -S "$root" -B "$build" -DONNXRUNTIME_ROOT="$ort_root" -DCMAKE_BUILD_TYPE=Release \
    -DKELVOMAR_BUILD_BENCH=ON -DKELVOMAR_BUILD_TESTS=OFF >&2
  cmake --build "$build" -j"${JOBS:-$(nproc)}" --target "$1" >&2
}

bench_model() {
  /usr/bin/python3 "$root/bench/make_vits_model.py" "$build/vits" >&2
  echo "$build/vits/vits_bench.onnx"
}
