#!/usr/bin/env bash
# An image sequence as a Slurm job array on a one-node cluster with two task slots, against one
# plain `lumaband apply` of the same frames, each on one thread: what the job script, the
# scheduler and two tasks at once make of the work of one process. The cluster is the one the
# job script's test brings up here (tests/common/slurm_cluster.sh) and stops at the end. Each
# round runs both, in turn, into empty folders; the figures are medians over the rounds, in
# wall-clock time from submission to the last task's end, and the frames of both runs are
# checked to be the same bytes.
# Usage: bench/compare_slurm.sh [BUILD_DIR] [FRAMES] [WIDTHxHEIGHT] [CHUNK] [ROUNDS]
set -euo pipefail
build=${1:-build/release}
frames=${2:-1000}
size=${3:-640x360}
chunk=${4:-50}
rounds=${5:-3}
here=$(cd "$(dirname "$0")/.." && pwd)
lumaband=$(cd "$build/cli" && pwd)/lumaband
[ -x "$lumaband" ] || { echo "no $build/cli/lumaband; build first" >&2; exit 2; }
job_script=$here/cli/lumaband-sequence.sbatch
source "$here/tests/common/slurm_cluster.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/lumaband-bench.XXXXXX")
cleanup() {
  cluster_stop
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP
export HOME=$work/home PATH="$(dirname "$lumaband"):$PATH"
unset XDG_DATA_HOME XDG_CONFIG_HOME
mkdir -p "$HOME" "$work/in" "$work/run"
cluster_start "$work/cluster" 2 "$work" || { echo "$cluster_failed did not start; its log: $work/cluster/log" >&2; exit 2; }

last=$((1000 + frames))
"$lumaband" chart "$work/chart.exr" "$size"
oiiotool --frames "1001-$last" "$work/chart.exr" --mulc "{(FRAME_NUMBER-1000)/$frames*2}" -d half \
  -o "$work/in/shot.#.exr"
options=(--preset ARRI --threads 1)
array=$("$lumaband" frames "1001-$last" --chunk "$chunk")

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }'; }
plain() {
  "$lumaband" apply "$work/in/shot.####.exr" "$work/plain/shot.####.png" --frames "1001-$last" "${options[@]}" \
    2>/dev/null
}
cluster() {
  local job
  job=$(cd "$work/run" && sbatch --parsable --array="$array%2" "$job_script" "$work/in/shot.####.exr" \
    "$work/cluster-out/shot.####.png" --frames "1001-$last" --chunk "$chunk" "${options[@]}")
  until [[ -z $(squeue -h -j "$job" -o %i) ]]; do sleep 0.05; done
  if scontrol show job -o "$job" | grep -v -q 'JobState=COMPLETED'; then
    echo "a task did not complete:" >&2
    scontrol show job -o "$job" | grep -v 'JobState=COMPLETED' >&2
    exit 1
  fi
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

plain_times=() cluster_times=()
for ((round = 1; round <= rounds; ++round)); do
  rm -rf "$work/plain" "$work/cluster-out" "$work"/run/*
  mkdir -p "$work/plain" "$work/cluster-out"
  start=$(now)
  plain
  plain_times+=("$(since "$start")")
  start=$(now)
  cluster
  cluster_times+=("$(since "$start")")
  echo "round $round: plain ${plain_times[-1]} s, job array ${cluster_times[-1]} s" >&2
done
diff -r -q "$work/plain" "$work/cluster-out" >/dev/null || { echo "the two runs wrote different frames" >&2; exit 1; }

p=$(printf '%s\n' "${plain_times[@]}" | median)
c=$(printf '%s\n' "${cluster_times[@]}" | median)
echo "$frames frames of $size, EXR to PNG, chunks of $chunk ($array), medians of $rounds rounds:"
printf '  one plain lumaband apply --threads 1      %8.2f s\n' "$p"
printf '  job array, two task slots of one thread   %8.2f s\n' "$c"
printf '  ratio job array / plain                   %8.2f\n' "$(awk -v c="$c" -v p="$p" 'BEGIN { print c / p }')"
