#!/usr/bin/env bash
# The frei0r filter's own cost inside ffmpeg against the RGBA round trip that frei0r makes
# ffmpeg do around any filter (4:2:0 to RGBA and back), on one 4K clip: the same decode and
# encode around all runs, one core and then all cores, medians of several runs. The round
# trip costs its run (format=rgba,format=yuv420p) over one without it; the filter costs its
# run over the round trip's, so that the ratio compares the filter with the conversions alone.
# Usage: bench/compare_frei0r.sh [BUILD_DIR] [FRAMES] [RUNS]
set -euo pipefail
build=${1:-build/release}
frames=${2:-30}
runs=${3:-5}
size=3840x2160
plugins="$build/frei0r/frei0r-1"
[ -f "$plugins/lumaband.so" ] || { echo "no $plugins/lumaband.so; build first" >&2; exit 2; }
export FREI0R_PATH="$plugins"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"
unset XDG_DATA_HOME XDG_CONFIG_HOME
mkdir -p "$HOME"

# The clip: H.264 4:2:0 as cameras and editors hand it over.
ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=$size:rate=25" -frames:v "$frames" \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p "$work/clip.mkv"

calc() { awk "BEGIN { print $1 }"; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Decode, filter (none when empty), back to 4:2:0 and encoded as raw video, whose cost does not
# depend on the picture (an H.264 encoder's would: the filters' outputs differ).
encode() {
  local threads=$1 filter=$2 pin=()
  [ "$threads" = 1 ] && pin=(taskset -c 0)
  local vf=(-vf "format=yuv420p")
  [ -n "$filter" ] && vf=(-vf "$filter,format=yuv420p")
  "${pin[@]}" ffmpeg -nostdin -v error -y -threads "$threads" -filter_threads "$threads" -i "$work/clip.mkv" \
    "${vf[@]}" -c:v rawvideo -f null -
}
# Wall-clock and CPU (user + system) seconds of one run: on a shared machine the CPU time is
# the steadier figure.
timed() {
  /usr/bin/time -f "%e %U %S" -o "$work/time" bash -c "$(declare -f encode); work='$work'; encode $1 '$2'"
  awk '{ print $1, $2 + $3 }' "$work/time"
}
# Median wall and CPU seconds of $runs runs.
median_of() {
  local all
  all=$(for _ in $(seq "$runs"); do timed "$@"; done)
  echo "$(cut -d' ' -f1 <<<"$all" | median) $(cut -d' ' -f2 <<<"$all" | median)"
}

row() { printf '  %-22s %8.3f s wall %8.3f s CPU' "$1" "$2" "$3"; [ -n "${4:-}" ] && printf '   own %7.2f ms/frame wall %7.2f ms/frame CPU' \
  "$(calc "($2 - $4) * 1000 / $frames")" "$(calc "($3 - $5) * 1000 / $frames")"; echo; }

echo "clip: $frames frames of $size H.264; median of $runs runs; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for t in 1 $(nproc); do
  read -r bw bc <<<"$(median_of "$t" "")"
  read -r rw rc <<<"$(median_of "$t" "format=rgba")"
  read -r lw lc <<<"$(median_of "$t" "frei0r=lumaband:ARRI")"
  label="$t thread(s)"; [ "$t" = 1 ] && label="1 thread (one core)"
  echo "$label:"
  row "decode + encode only" "$bw" "$bc"
  row "RGBA round trip" "$rw" "$rc" "$bw" "$bc"
  row "frei0r=lumaband" "$lw" "$lc" "$rw" "$rc"
  # A cost within the noise of the run it is measured against has no meaningful ratio.
  ratio() { awk "BEGIN { if ($2 - $3 <= 0 || $1 - $2 <= 0) print \"n/a\"; else printf \"%.2f\", ($1 - $2) / ($2 - $3) }"; }
  printf '  %-22s %8s wall %8s CPU   (aim: at most 1.00)\n' "filter / round trip" "$(ratio "$lw" "$rw" "$bw")" \
    "$(ratio "$lc" "$rc" "$bc")"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
