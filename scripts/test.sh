#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test: the normal build
# (core and widget tests) and a sanitizer build of the core tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
JOBS=$(nproc)

# Installed under /usr (the Debian packages' layout; the compile is the same).
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build build -j "$JOBS"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build -j "$JOBS" --output-on-failure --timeout 600

# The library as its users get it: install, public headers, examples built
# against the installation, API reference, Debian packages and lintian.
if [ "${LUMIREX_SKIP_PACKAGING:-0}" != 1 ]; then
  bash scripts/package_check.sh build
fi

if [ "${LUMIREX_SKIP_SANITIZERS:-0}" != 1 ]; then
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLUMIREX_SANITIZE=ON \
    -DLUMIREX_WIDGETS=OFF -DLUMIREX_BENCH=OFF -DCMAKE_CXX_FLAGS=-O1 >/dev/null
  cmake --build build-asan -j "$JOBS" --target lumirex_tests $(test -d tools/lumirex && echo lumirex)
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan -j "$JOBS" --output-on-failure --timeout 900 -L core
fi

# The asynchronous mode under ThreadSanitizer: any report fails the run.
if [ "${LUMIREX_SKIP_TSAN:-0}" != 1 ]; then
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLUMIREX_TSAN=ON \
    -DLUMIREX_WIDGETS=OFF -DLUMIREX_BENCH=OFF -DCMAKE_CXX_FLAGS=-O1 >/dev/null
  cmake --build build-tsan -j "$JOBS" --target lumirex_race_tests
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    build-tsan/tests/lumirex_race_tests --gtest_filter='*Async*:AsyncRaces.*'
fi

# Bounded fuzzing of every decoder entry point under the sanitizers, after
# the kept regression inputs. A finding fails the run (strict mode, the
# default); LUMIREX_FUZZ_STRICT=0 only reports it.
if [ "${LUMIREX_SKIP_FUZZ:-0}" != 1 ]; then
  if ! bash scripts/fuzz.sh "${LUMIREX_FUZZ_SECONDS:-20}"; then
    echo "FUZZ FINDINGS: see the output above (inputs under build-fuzz/findings/)" >&2
    [ "${LUMIREX_FUZZ_STRICT:-1}" != 1 ] || exit 1
  fi
fi
