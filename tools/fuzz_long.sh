#!/usr/bin/env bash
# Long fuzzing run:
#   ./run fuzz [--inputs N] [--loop-seconds S] [--picture-seconds P] [--recording-inputs R] [--workers W]
#   the device's receive path (inputs up to 512 bytes) and the viewer's frame
#   intake (up to 1072 bytes: its four control bytes and four frames) to N
#   inputs each (default 10 000 000), then the acquisition loop
#   target for S seconds (default 7200) and the picture target for P seconds
#   (default 1800), then the recording reader to R inputs (default
#   1 000 000, up to 2000 bytes: its header and six records), each on W
#   workers (default KX_JOBS). A target's
#   dictionary (fuzz/<target>.dict) goes with it.
# Corpora stay in <fuzz build>/long-<target>/corpus between runs; a fault
# leaves its input there as crash-* (or timeout-*, oom-*). At the end a
# summary per target: inputs, wall time, coverage, faults. The run ends with
# status 1 when a target failed or left a fault of this run behind.
set -euo pipefail
fdir=$1
seeds=$2
fsrc=$(dirname "$seeds")  # the fuzz folder: dictionaries beside the sources
shift 2
inputs=10000000
loop=7200
picture=1800
recording=1000000
workers=${KX_JOBS:-4}
while [ $# -gt 0 ]; do
  case "$1" in
    --inputs) inputs=$2; shift 2 ;;
    --loop-seconds) loop=$2; shift 2 ;;
    --picture-seconds) picture=$2; shift 2 ;;
    --recording-inputs) recording=$2; shift 2 ;;
    --workers) workers=$2; shift 2 ;;
    *) echo "fuzz: unknown option $1 (--inputs N, --loop-seconds S, --picture-seconds P, --recording-inputs R, --workers W)" >&2; exit 2 ;;
  esac
done
for v in "$inputs" "$loop" "$picture" "$recording" "$workers"; do
  [[ "$v" =~ ^[1-9][0-9]*$ ]] || { echo "fuzz: $v is not a positive whole number" >&2; exit 2; }
done

summary=()
failed=0
run_target() {  # target seeds-dir libFuzzer-options...
  local target=$1 seed=$2; shift 2
  local dir=$fdir/long-$target
  mkdir -p "$dir/corpus"
  rm -f "$dir"/fuzz-*.log
  # Faults of earlier runs stay beside the corpus; this run's are the newer.
  local stamp=$dir/.run-start
  : >"$stamp"
  local t0=$SECONDS
  echo "fuzz: $target on $workers workers: $*"
  local rc=0 dict=()
  [ -f "$fsrc/$target.dict" ] && dict=(-dict="$fsrc/$target.dict")
  (cd "$dir" && QT_QPA_PLATFORM=offscreen "$fdir/$target" -jobs="$workers" -workers="$workers" \
      -print_final_stats=1 -artifact_prefix="$dir/" "${dict[@]}" "$@" corpus "$seed" >/dev/null 2>&1) || rc=$?
  local secs=$((SECONDS - t0))
  local units=0 cov=0 u c
  for log in "$dir"/fuzz-*.log; do
    [ -f "$log" ] || continue
    u=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || true)
    units=$((units + ${u:-0}))
    c=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || true)
    [ "${c:-0}" -gt "$cov" ] && cov=${c:-0}
  done
  local faults
  faults=$(find "$dir" -maxdepth 1 -newer "$stamp" \( -name 'crash-*' -o -name 'timeout-*' -o -name 'oom-*' -o -name 'leak-*' \) | wc -l)
  local rate=0
  [ "$secs" -gt 0 ] && rate=$((units / secs / workers))
  summary+=("$(printf '%-18s %12d inputs %7d s %8d /s per worker  cov %6d  corpus %6d  faults %d (exit %d)' \
    "$target" "$units" "$secs" "$rate" "$cov" "$(ls "$dir/corpus" | wc -l)" "$faults" "$rc")")
  if [ "$rc" -ne 0 ] || [ "$faults" -gt 0 ]; then failed=1; fi
}

per=$(( (inputs + workers - 1) / workers ))
run_target fuzz_device_rx "$seeds/device_rx" -runs="$per" -max_len=512
# Longer intake inputs only repeat the states four frames reach (coverage
# stood still from 1100 to 2700 bytes) while each costs more with its length.
run_target fuzz_frame_intake "$seeds/frame_intake" -runs="$per" -max_len=1072
run_target fuzz_device_loop "$seeds/device_loop" -max_total_time="$loop" -max_len=256
# Its head (nine bytes) and three frames of samples.
run_target fuzz_picture "$seeds/picture" -max_total_time="$picture" -max_len=777
run_target fuzz_recording "$seeds/recording" -runs="$(( (recording + workers - 1) / workers ))" -max_len=2000
echo "fuzz: summary (logs and faults in $fdir/long-<target>/)"
printf '  %s\n' "${summary[@]}"
if [ "$failed" -ne 0 ]; then
  echo "fuzz: a target failed or found a fault (see its folder above)" >&2
  exit 1
fi
