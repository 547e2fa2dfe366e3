#!/usr/bin/env bash
# Side-by-side cost of the frei0r filter inside ffmpeg against ffmpeg's own pseudocolor filter
# on one 4K clip: the same decode and encode around both, one core and then all cores,
# medians of several runs. The filter's own cost is its run's time over a run without a filter.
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
timed() {
  local start end
  start=$(date +%s.%N)
  encode "$@"
  end=$(date +%s.%N)
  calc "$end - $start"
}
median_of() { for _ in $(seq "$runs"); do timed "$@"; done | median; }

echo "clip: $frames frames of $size H.264; median of $runs runs; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for t in 1 $(nproc); do
  base=$(median_of "$t" "")
  pseudo=$(median_of "$t" "pseudocolor=preset=range1")
  ours=$(median_of "$t" "frei0r=lumaband:ARRI")
  label="$t thread(s)"; [ "$t" = 1 ] && label="1 thread (one core)"
  echo "$label:"
  printf '  %-28s %8.3f s\n' "decode + encode only" "$base"
  printf '  %-28s %8.3f s  filter %7.2f ms/frame\n' "pseudocolor" "$pseudo" "$(calc "($pseudo - $base) * 1000 / $frames")"
  printf '  %-28s %8.3f s  filter %7.2f ms/frame\n' "frei0r=lumaband" "$ours" "$(calc "($ours - $base) * 1000 / $frames")"
  printf '  %-28s %8.2f\n' "ratio whole run" "$(calc "$ours / $pseudo")"
  printf '  %-28s %8.2f\n' "ratio filter alone" "$(calc "($ours - $base) / ($pseudo - $base)")"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
