#!/usr/bin/env bash
# tools/fuzz_long.sh with stand-ins for the five fuzz targets: each writes a
# libFuzzer-like log, and the one named in CRASH leaves a crash file and
# fails. The run's status must say whether this run found a fault; a fault
# left by an earlier run stays in the folder and must not fail a clean run.
set -uo pipefail
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/fuzz" "$work/seeds"
for t in fuzz_device_rx fuzz_frame_intake fuzz_device_loop fuzz_picture fuzz_recording; do
  cat >"$work/fuzz/$t" <<STUB
#!/usr/bin/env bash
prefix=
for a in "\$@"; do case "\$a" in -artifact_prefix=*) prefix=\${a#-artifact_prefix=} ;; esac; done
printf 'cov: 17 ft: 3\nstat::number_of_executed_units: 40\n' >fuzz-0.log
if [ "\${CRASH:-}" = "$t" ]; then echo boom >"\${prefix}crash-0001"; exit 1; fi
exit 0
STUB
  chmod +x "$work/fuzz/$t"
done
fail=0
expect() {  # name crash-target expected-status expected-summary-pattern
  local name=$1 crash=$2 want=$3 pattern=$4 out rc
  out=$(CRASH=$crash bash "$script" "$work/fuzz" "$work/seeds" --inputs 80 --loop-seconds 1 --picture-seconds 1 --recording-inputs 80 --workers 2 2>&1)
  rc=$?
  if [ "$rc" -ne "$want" ] || ! grep -Eq "$pattern" <<<"$out"; then
    echo "FAIL $name: status $rc (want $want), summary should match '$pattern':"
    echo "$out"
    fail=1
  fi
}
expect "a clean run" "" 0 'fuzz_frame_intake +40 inputs.*faults 0 \(exit 0\)'
expect "a crash in the intake" fuzz_frame_intake 1 'fuzz_frame_intake .*faults 1 \(exit 1\)'
expect "a clean run beside an old crash file" "" 0 'fuzz_frame_intake .*faults 0 \(exit 0\)'
[ -f "$work/fuzz/long-fuzz_frame_intake/crash-0001" ] || { echo "FAIL: the old crash file was removed"; fail=1; }
expect "a crash in the loop target" fuzz_device_loop 1 'fuzz_device_loop .*faults 1 \(exit 1\)'
expect "a crash in the picture target" fuzz_picture 1 'fuzz_picture .*faults 1 \(exit 1\)'
expect "a crash in the recording reader" fuzz_recording 1 'fuzz_recording .*faults 1 \(exit 1\)'
exit $fail
