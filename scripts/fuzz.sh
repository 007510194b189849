#!/usr/bin/env bash
# scripts/fuzz.sh SECONDS: builds the libFuzzer targets of the fuzz preset (clang) and runs
# every target build-fuzz/fuzz/<name>_fuzz for SECONDS on a copy of its seed corpus,
# fuzz/corpus/<name>_fuzz/ or fuzz/corpus/<name>/, in a temporary folder, so the corpus in
# the repository never grows. Exits non-zero when any target finds a fault; the inputs that
# show it are kept in build-fuzz/findings/<target>/.
set -euo pipefail
seconds="${1:?usage: scripts/fuzz.sh SECONDS}"
case "$seconds" in (*[!0-9]*|'') echo "fuzz: SECONDS must be a whole number" >&2; exit 2;; esac
cd "$(dirname "$0")/.."

cmake --preset fuzz >/dev/null
mapfile -t targets < <(ninja -C build-fuzz -t targets all |
  sed -n 's#^fuzz/\([A-Za-z0-9_]*_fuzz\): .*#\1#p' | sort -u)
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no fuzz targets"
  exit 0
fi
cmake --build --preset fuzz -j "$(nproc)" --target "${targets[@]}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
declare -A pids
for target in "${targets[@]}"; do
  seeds="fuzz/corpus/$target"
  [ -d "$seeds" ] || seeds="fuzz/corpus/${target%_fuzz}"
  mkdir -p "$work/$target/corpus" "$work/$target/artifacts"
  if [ -d "$seeds" ]; then cp -R "$seeds/." "$work/$target/corpus/"; fi
  "build-fuzz/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$work/$target/artifacts/" \
    "$work/$target/corpus" >"$work/$target/log" 2>&1 &
  pids[$target]=$!
done

status=0
for target in "${targets[@]}"; do
  if wait "${pids[$target]}"; then
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$target/log")"
    echo "fuzz: $target: no finding in ${seconds}s (${runs:-?} runs)"
  else
    status=1
    echo "fuzz: $target: FINDING"
    tail -n 40 "$work/$target/log"
    mkdir -p "build-fuzz/findings/$target"
    cp -R "$work/$target/artifacts/." "build-fuzz/findings/$target/"
    echo "fuzz: inputs kept in build-fuzz/findings/$target/"
  fi
done
exit "$status"
