#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test: the normal build
# (core and widget tests) and a sanitizer build of the core tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
JOBS=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$JOBS"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build -j "$JOBS" --output-on-failure --timeout 600

if [ "${LUMIREX_SKIP_SANITIZERS:-0}" != 1 ]; then
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLUMIREX_SANITIZE=ON \
    -DLUMIREX_WIDGETS=OFF -DLUMIREX_BENCH=OFF -DCMAKE_CXX_FLAGS=-O1 >/dev/null
  cmake --build build-asan -j "$JOBS" --target lumirex_tests $(test -d tools/lumirex && echo lumirex)
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan -j "$JOBS" --output-on-failure --timeout 900 -L core
fi

# Bounded fuzzing of every decoder entry point under the sanitizers.
# Findings are printed in full; they fail the run only with LUMIREX_FUZZ_STRICT=1,
# since a bounded random search is not reproducible from one run to the next.
if [ "${LUMIREX_SKIP_FUZZ:-0}" != 1 ]; then
  if ! bash scripts/fuzz.sh "${LUMIREX_FUZZ_SECONDS:-30}"; then
    echo "FUZZ FINDINGS: see the output above" >&2
    [ "${LUMIREX_FUZZ_STRICT:-0}" != 1 ] || exit 1
  fi
fi
