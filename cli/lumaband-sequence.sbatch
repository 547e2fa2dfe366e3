#!/bin/bash
# One chunk of an image sequence per task of a Slurm job array:
#
#   sbatch --array=$(lumaband frames 1001-1400 --chunk 10)%4 lumaband-sequence.sbatch \
#     shot.####.exr out/shot.####.png --frames 1001-1400 --chunk 10 [lumaband apply options]
#
# Task I maps chunk I of the list (`lumaband frames LIST --chunk N --task I`) with
# `lumaband apply --skip-existing`, so that the array run again maps only what is missing, and
# exits with the command's code, so that the scheduler's accounting names the chunks that failed.
# The arguments reach lumaband word for word: none is ever read again by a shell. lumaband must be
# on the task's PATH (sbatch passes the submitting shell's environment); a task given CPUs with
# --cpus-per-task maps on that many threads unless the options say --threads.
#SBATCH --job-name=lumaband
set -u

me=lumaband-sequence
usage="sbatch --array=\$(lumaband frames LIST --chunk N)[%K] $me.sbatch IN.####.EXT OUT.####.EXT"
usage+=" --frames LIST --chunk N [lumaband apply options]"
fail() {
  echo "$me: $*" >&2
  exit 2
}

(($# >= 2)) || fail "expected the input and output sequences (usage: $usage)"
input=$1 output=$2
shift 2
frames='' chunk='' options=()
while (($# > 0)); do
  case $1 in
    --frames | --chunk)
      (($# >= 2)) || fail "$1: missing value"
      if [[ $1 == --frames ]]; then frames=$2; else chunk=$2; fi
      shift 2
      ;;
    *)
      options+=("$1")
      shift
      ;;
  esac
done
[[ -n $frames ]] || fail "--frames LIST is needed: the whole list the array shares (usage: $usage)"
[[ -n $chunk ]] || fail "--chunk N is needed: the frames of each task (usage: $usage)"
[[ -n ${SLURM_ARRAY_TASK_ID:-} ]] || fail "not a task of a job array, SLURM_ARRAY_TASK_ID is not set (usage: $usage)"
command -v lumaband >/dev/null || fail "lumaband is not on this task's PATH ($PATH)"

# lumaband says why it refuses the list, the chunk size or the task number.
mine=$(lumaband frames "$frames" --chunk "$chunk" --task "$SLURM_ARRAY_TASK_ID") || exit
threads=()
if [[ -n ${SLURM_CPUS_PER_TASK:-} ]]; then threads=(--threads "$SLURM_CPUS_PER_TASK"); fi
echo "$me: job ${SLURM_ARRAY_JOB_ID:-?} task $SLURM_ARRAY_TASK_ID: frames $mine of $frames"
exec lumaband apply "$input" "$output" --frames "$mine" --skip-existing "${threads[@]}" "${options[@]}"
