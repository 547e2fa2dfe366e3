#!/usr/bin/env bash
# The Slurm job script on a real one-node cluster, brought up here from a temporary
# configuration: its own authentication key and socket, ports, state and spool folders, so
# that nothing of the machine's is read or changed, and every daemon is stopped at the end.
# A 100-frame EXR sequence is mapped as an array of chunks of 7: a held frame's task is
# cancelled mid-chunk, a missing frame fails its own chunk and no other, and the array run
# again maps only what is missing; the frames are then those of one plain `lumaband apply`.
# The script's refusals and the words it hands the command are checked first, without the
# cluster. Skipped (exit 77) only where the daemons cannot start as the user running the tests.
# Usage: slurm_array_test.sh LUMABAND JOB_SCRIPT
set -euo pipefail
lumaband=$1 job_script=$2
source "$(dirname "$0")/../common/slurm_cluster.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/lumaband-slurm.XXXXXX")
# A folder name a shell would take apart, so that an argument read twice shows.
inputs="$work/in \$(touch PWNED) *"
held=

fail() {
  echo "slurm_array_test: $*" >&2
  exit 1
}

# Runs "$@" every 0.1 s until it succeeds, for at most $1 seconds; then fails naming $2.
wait_for() {
  local seconds=$1 what=$2
  shift 2
  local tries=$((seconds * 10))
  until "$@" >/dev/null 2>&1; do
    ((--tries > 0)) || fail "no $what after ${seconds} s"
    sleep 0.1
  done
}

cleanup() {
  local code=$?
  set +e
  trap - EXIT TERM INT HUP
  # A task still waiting on the held frame takes its end of file.
  [[ -n $held && -p $held ]] && timeout 3 bash -c 'exec 3<>"$1"; sleep 0.2' _ "$held"
  cluster_stop
  if ((code != 0 && code != 77)); then
    for log in "$work"/cluster/log/* "$work"/run/slurm-*.out; do
      [[ -f $log ]] && { echo "--- $(basename "$log")"; tail -n 25 "$log"; } >&2
    done
  fi
  rm -rf "$work"
  exit "$code"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP

for program in munged slurmctld slurmd sbatch scancel squeue scontrol oiiotool setpriv setsid; do
  command -v "$program" >/dev/null || fail "$program is not installed (scripts/install-deps installs it)"
done
mkdir -p "$work"/{run,out,ref,home} "$inputs"
# The command's log goes to a private product folder; the tasks take this environment too.
export HOME=$work/home PATH="$(dirname "$lumaband"):$PATH"
unset XDG_DATA_HOME XDG_CONFIG_HOME
# The script's own refusals, run as a task runs it: one line naming the problem, exit 2.
refuses() {
  local message=$1 err code=0
  shift
  err=$(env "$@" 2>&1 >/dev/null) || code=$?
  [[ $code == 2 && $err == "$message"* && $err != *$'\n'* ]] ||
    fail "$* gave exit $code and \"$err\", not exit 2 and \"$message\""
}
seq=("$work/s.####.exr" "$work/out/s.####.png")
refuses "lumaband-sequence: expected the input and output sequences" SLURM_ARRAY_TASK_ID=0 "$job_script"
refuses "lumaband-sequence: --chunk N is needed" SLURM_ARRAY_TASK_ID=0 "$job_script" "${seq[@]}" --frames 1-10
refuses "lumaband-sequence: --chunk: missing value" SLURM_ARRAY_TASK_ID=0 "$job_script" "${seq[@]}" --chunk
refuses "lumaband-sequence: not a task of a job array" -u SLURM_ARRAY_TASK_ID "$job_script" "${seq[@]}" \
  --frames 1-10 --chunk 2
refuses "lumaband: --task: 5 is past the last chunk (1-10 in chunks of 2 is tasks 0-4)" SLURM_ARRAY_TASK_ID=5 \
  "$job_script" "${seq[@]}" --frames 1-10 --chunk 2
[[ -z $(ls "$work/out") ]] || fail "a refused task wrote $(ls "$work/out")"

# What a task hands the command, word by word, seen by a stand-in that prints its arguments:
# its chunk, --skip-existing and the threads Slurm gave it, then the user's words as given.
mkdir "$work/stand-in"
printf '#!/bin/bash\n[[ $1 == frames ]] && exec %q "$@"\nprintf "<%%s>\\n" "$@"\n' "$lumaband" \
  >"$work/stand-in/lumaband"
chmod +x "$work/stand-in/lumaband"
odd='x $(touch PWNED) "q" *'
got=$(cd "$work" && env PATH="$work/stand-in:$PATH" SLURM_ARRAY_JOB_ID=7 SLURM_ARRAY_TASK_ID=1 SLURM_CPUS_PER_TASK=2 \
  "$job_script" "a b.####.exr" "out/*.####.png" --preset "$odd" --frames 1-5 "" --chunk 2 --transparency 0.5)
expected="lumaband-sequence: job 7 task 1: frames 3-4 of 1-5
$(printf '<%s>\n' apply "a b.####.exr" "out/*.####.png" --frames 3-4 --skip-existing --threads 2 --preset "$odd" "" \
  --transparency 0.5)"
[[ $got == "$expected" ]] || fail "the task ran: $got"

if ! cluster_start "$work/cluster" 4 "$work"; then
  # Not started as root, a daemon that cannot start is this machine's limit, not a fault.
  if (($(id -u) != 0)); then
    echo "slurm_array_test: skipped: $cluster_failed cannot start as $(id -un) here (CI runs as root)" >&2
    exit 77
  fi
  fail "$cluster_failed did not start"
fi

# The frames: the generated chart, a little brighter in each.
"$lumaband" chart "$work/chart.exr" 64x36
oiiotool --frames 1001-1100 "$work/chart.exr" --mulc "{(FRAME_NUMBER-1000)/50}" -d half -o "$inputs/shot.#.exr"
options=(--preset ARRI --threads 1)
"$lumaband" apply "$inputs/shot.####.exr" "$work/ref/shot.####.png" --frames 1001-1100 "${options[@]}" 2>/dev/null
[[ $(ls "$work/ref" | wc -l) == 100 ]] || fail "the plain run did not write 100 frames"

array=$("$lumaband" frames 1001-1100 --chunk 7)
[[ $array == 0-14 ]] || fail "lumaband frames 1001-1100 --chunk 7 gave $array"
cd "$work/run"
# Sets $job.
submit() {
  job=$(sbatch --parsable --array="$array%4" "$job_script" "$inputs/shot.####.exr" "$work/out/shot.####.png" \
    --frames 1001-1100 --chunk 7 "${options[@]}")
}
# "TASK STATE EXITCODE" per array task of job $1, in task order.
task_states() {
  scontrol show job -o "$1" |
    sed -E 's/.* ArrayTaskId=([0-9]+) .* JobState=([A-Z_]+) .* ExitCode=([0-9:]+) .*/\1 \2 \3/' |
    sort -n
}
array_done() { [[ -z $(squeue -h -j "$1" -o %i) ]]; }
expect_states() {
  local job=$1 expected=$2 actual
  actual=$(task_states "$job" | tr '\n' ';')
  [[ $actual == "$expected" ]] || fail "job $job ended as: $actual; expected: $expected"
}
outputs() { (cd "$work/out" && stat -c '%i %n' -- *); }

# Run 1: chunk 3 (1022-1028) waits on frame 1025, a pipe no one writes, and is cancelled there;
# frame 1066 of chunk 9 (1064-1070) is missing.
mv "$inputs/shot.1025.exr" "$work/shot.1025.exr"
mkfifo "$inputs/shot.1025.exr"
held=$inputs/shot.1025.exr
mv "$inputs/shot.1066.exr" "$work/shot.1066.exr"
submit
first=$job
wait_for 30 "frames 1022-1024 from the held task" test -e "$work/out/shot.1024.png"
wait_for 30 "running held task" bash -c "squeue -h -j ${first}_3 -o %T | grep -qx RUNNING"
scancel "${first}_3"
wait_for 60 "end of the first array" array_done "$first"
# The held task ends as the command does on SIGTERM, with 143.
states="0 COMPLETED 0:0;1 COMPLETED 0:0;2 COMPLETED 0:0;3 CANCELLED 143:0;4 COMPLETED 0:0;5 COMPLETED 0:0;"
states+="6 COMPLETED 0:0;7 COMPLETED 0:0;8 COMPLETED 0:0;9 FAILED 2:0;10 COMPLETED 0:0;11 COMPLETED 0:0;"
states+="12 COMPLETED 0:0;13 COMPLETED 0:0;14 COMPLETED 0:0;"
expect_states "$first" "$states"
grep -qF "lumaband: $inputs/shot.1066.exr: frame 1066 is missing" "slurm-${first}_9.out" ||
  fail "task 9 does not name the missing frame: $(cat "slurm-${first}_9.out")"
for task in 0 8 10; do
  ! grep -q 1066 "slurm-${first}_$task.out" || fail "task $task names frame 1066: $(cat "slurm-${first}_$task.out")"
done
# Everything but the frames of the failed chunk and the rest of the cancelled one, and no
# half-written file.
expected=$(for f in {1001..1100}; do ((f >= 1025 && f <= 1028 || f >= 1064 && f <= 1070)) || echo "shot.$f.png"; done)
[[ $(ls "$work/out") == "$expected" ]] || fail "after the first run the outputs are: $(ls "$work/out" | tr '\n' ' ')"
before=$(outputs)

# Run 2: the same command with the frames back maps only what is missing.
rm "$held"
held=
mv "$work/shot.1025.exr" "$work/shot.1066.exr" "$inputs/"
submit
second=$job
wait_for 60 "end of the second array" array_done "$second"
expect_states "$second" "$(for t in {0..14}; do printf '%s COMPLETED 0:0;' "$t"; done)"
grep -qF "4 of 7 frames written to $work/out/shot.####.png (1025-1028), 3 already there (1022-1024)" \
  "slurm-${second}_3.out" || fail "task 3 of the second run: $(cat "slurm-${second}_3.out")"
grep -qF "0 of 7 frames written to $work/out/shot.####.png, 7 already there (1008-1014)" "slurm-${second}_1.out" ||
  fail "task 1 of the second run: $(cat "slurm-${second}_1.out")"
# The frames written the first time are the same files, untouched.
[[ $(outputs | grep -Fxf <(echo "$before")) == "$before" ]] || fail "the second run wrote frames already there"
[[ $(ls "$work/out") == $(ls "$work/ref") ]] ||
  fail "after the second run the outputs are: $(ls "$work/out" | tr '\n' ' ')"
for f in "$work"/ref/*; do
  cmp -s "$f" "$work/out/${f##*/}" || fail "${f##*/} differs from the plain run's"
done
[[ ! -e PWNED && ! -e "$work/PWNED" ]] || fail "an argument was run by a shell"
echo "slurm_array_test: 100 frames in chunks of 7 on the one-node cluster equal the plain run's"
