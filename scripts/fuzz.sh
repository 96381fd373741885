#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a bounded time, seeded from
# the public corpora. Usage: scripts/fuzz.sh [seconds per target]
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_PER_TARGET=${1:-${LUMIREX_FUZZ_SECONDS:-30}}
CORPUS=${LUMIREX_CORPUS_DIR:-$(cd .. && pwd)/shared/corpus}

shopt -s nullglob
targets=(fuzz/*_fuzz.cpp)
if ((${#targets[@]} == 0)); then
  echo "fuzz: no targets"
  exit 0
fi

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS=-O1 -DLUMIREX_FUZZ=ON -DLUMIREX_WIDGETS=OFF -DLUMIREX_TESTS=OFF -DLUMIREX_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$(nproc)"

# Findings (crash, leak, timeout and out-of-memory inputs) go under the build
# folder, never into the checkout; fix each and keep it (when it is small and
# ours) under tests/fuzz-regressions/<target>/, which every run replays first.
FINDINGS=build-fuzz/findings
mkdir -p "$FINDINGS"
OPTS=(-rss_limit_mb=2048 -timeout=10 -artifact_prefix="$FINDINGS/")
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

status=0
for src in "${targets[@]}"; do
  name=$(basename "$src" .cpp)
  if [ ! -x "build-fuzz/fuzz/$name" ]; then
    echo "fuzz: $name not built here (a dependency is missing), skipped"
    continue
  fi
  kept=(tests/fuzz-regressions/"$name"/*)
  if ((${#kept[@]} > 0)); then
    if ! "build-fuzz/fuzz/$name" "${OPTS[@]}" "${kept[@]}" >"$FINDINGS/$name-regressions.log" 2>&1; then
      echo "fuzz: $name FAILED on a kept regression input"; tail -60 "$FINDINGS/$name-regressions.log"; status=1
    fi
  fi
  # Seed folders: the line "<name> dir dir…" of fuzz/seeds.txt, relative to the corpus, and
  # fuzz/seeds/<name>/ for hand-made inputs of formats the corpus does not hold.
  seeds=()
  [ -d "fuzz/seeds/$name" ] && seeds+=("fuzz/seeds/$name")
  if [ -f fuzz/seeds.txt ]; then
    while read -r t rest; do
      [ "$t" = "$name" ] || continue
      for d in $rest; do [ -d "$CORPUS/$d" ] && seeds+=("$CORPUS/$d"); done
    done < fuzz/seeds.txt
  fi
  work=$(mktemp -d "$PWD/build-fuzz/corpus-$name.XXXXXX")
  log="$FINDINGS/$name.log"
  if ! "build-fuzz/fuzz/$name" "${OPTS[@]}" -max_total_time="$SECONDS_PER_TARGET" -print_final_stats=1 \
      "$work" "${seeds[@]}" >"$log" 2>&1; then
    echo "fuzz: $name FAILED"; tail -60 "$log"; status=1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  echo "fuzz: $name ${SECONDS_PER_TARGET}s, ${#seeds[@]} seed folders, ${#kept[@]} kept inputs, ${runs:-?} executions"
  rm -rf "$work"
done
exit $status
