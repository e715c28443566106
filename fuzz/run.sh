#!/usr/bin/env bash
# Builds the fuzz targets, replays each one's seed corpus, then fuzzes each
# for a bounded time. Exits non-zero on any finding (crash, leak, sanitizer
# report, time-out, memory limit) or build failure.
#
#   ZORFEL_FUZZ_BUILD    build tree        (default: <repo>/build-fuzz)
#   ZORFEL_FUZZ_SECONDS  fuzzing per target (default: 20)
#
# New inputs go to a scratch folder, never into the checked-in corpus;
# reproducers of this run's findings are kept under <build>/fuzz-artifacts/.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
build=${ZORFEL_FUZZ_BUILD:-$root/build-fuzz}
seconds=${ZORFEL_FUZZ_SECONDS:-20}
targets=(fuzz_hex_loader fuzz_brn_reader fuzz_settings)

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
  -DZORFEL_FUZZ=ON -DZORFEL_TESTS=OFF -DZORFEL_BENCH=OFF >/dev/null
cmake --build "$build" --target "${targets[@]}"

# Reproducers of this run only: stale ones would pass for new findings.
artifacts=$build/fuzz-artifacts
rm -rf "$artifacts"
mkdir -p "$artifacts"
# The targets write every input to a file; tmpfs spares the disk.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  scratch=$(mktemp -d -p /dev/shm zorfel-fuzz.XXXXXX)
else
  scratch=$(mktemp -d)
fi
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/tmp"
export TMPDIR=$scratch/tmp

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# Inputs up to this many bytes: a BRN container needs 33 KB to reach its
# banks; the text formats need far less.
declare -A max_len=([fuzz_hex_loader]=4096 [fuzz_brn_reader]=40000 [fuzz_settings]=4096)

failed=0
for t in "${targets[@]}"; do
  bin=$build/fuzz/$t
  corpus=$here/corpus/$t
  common=(-rss_limit_mb=2048 -timeout=10 -max_len="${max_len[$t]}"
          -artifact_prefix="$artifacts/$t-")

  echo "== $t: replaying $(find "$corpus" -type f | wc -l) seed inputs"
  if ! "$bin" "${common[@]}" -runs=0 "$corpus" >"$scratch/$t.replay.log" 2>&1; then
    tail -n 40 "$scratch/$t.replay.log"
    echo "== $t: FAILED on its seed corpus"
    failed=1
    continue
  fi

  echo "== $t: fuzzing for ${seconds}s"
  mkdir -p "$scratch/$t"
  if "$bin" "${common[@]}" -max_total_time="$seconds" -print_final_stats=1 \
      "$scratch/$t" "$corpus" >"$scratch/$t.fuzz.log" 2>&1; then
    grep -E '^stat::number_of_executed_units|^Done [0-9]+ runs' "$scratch/$t.fuzz.log" || true
  else
    tail -n 60 "$scratch/$t.fuzz.log"
    echo "== $t: FINDING (reproducer in $artifacts)"
    failed=1
  fi
done

if [ "$failed" -ne 0 ]; then
  echo "fuzzing: findings or failures above"
  exit 1
fi
echo "fuzzing: ${#targets[@]} targets, no findings"
