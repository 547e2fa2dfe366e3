#!/usr/bin/env bash
# The frei0r filter's own cost inside ffmpeg against the RGBA round trip that frei0r makes
# ffmpeg do around any filter (4:2:0 to RGBA and back), and against the floor of any frei0r
# filter: frei0r's own invert0r, which reads each pixel once and writes it once. One 4K clip,
# the same decode and encode around all runs, one core and then all cores; each round runs
# every contender once, in turn, so that a busy moment of the machine touches them all alike,
# and the figures are medians over the rounds. The round trip costs its run
# (format=rgba,format=yuv420p) over one without it; a filter costs its run over the round
# trip's, so that the ratios compare the filter with the conversions alone and with invert0r.
# invert0r comes with Debian's frei0r-plugins; without it that comparison is left out.
# Usage: bench/compare_frei0r.sh [BUILD_DIR] [FRAMES] [RUNS]
set -euo pipefail
build=${1:-build/release}
frames=${2:-30}
runs=${3:-5}
size=3840x2160
plugins="$build/frei0r/frei0r-1"
[ -f "$plugins/lumaband.so" ] || { echo "no $plugins/lumaband.so; build first" >&2; exit 2; }
# ffmpeg looks in FREI0R_PATH's folders first, then in the system's.
invert=/usr/lib/frei0r-1/invert0r.so
[ -f "$invert" ] || { invert=; echo "no /usr/lib/frei0r-1/invert0r.so (frei0r-plugins): no floor to compare with" >&2; }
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
# Median wall and CPU seconds of each of the filters "$@" (empty: none) on $threads threads,
# over $runs rounds that run every filter once in turn; one line per filter.
medians_of() {
  local threads=$1 i round
  shift
  local all=()
  for round in $(seq "$runs"); do
    for i in $(seq 0 $(($# - 1))); do all[i]+="$(timed "$threads" "${@:i+1:1}")"$'\n'; done
  done
  for i in $(seq 0 $(($# - 1))); do
    echo "$(grep . <<<"${all[i]}" | cut -d' ' -f1 | median) $(grep . <<<"${all[i]}" | cut -d' ' -f2 | median)"
  done
}

row() { printf '  %-22s %8.3f s wall %8.3f s CPU' "$1" "$2" "$3"; [ -n "${4:-}" ] && printf '   own %7.2f ms/frame wall %7.2f ms/frame CPU' \
  "$(calc "($2 - $4) * 1000 / $frames")" "$(calc "($3 - $5) * 1000 / $frames")"; echo; }

echo "clip: $frames frames of $size H.264; median of $runs rounds; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
# A cost within the noise of the run it is measured against has no meaningful ratio: the
# cost of the run $1 over $2, divided by that of $3 over $4.
ratio() {
  awk "BEGIN { if ($1 - $2 <= 0 || $3 - $4 <= 0) print \"n/a\"; else printf \"%.2f\", ($1 - $2) / ($3 - $4) }"
}
for t in 1 $(nproc); do
  filters=("" "format=rgba" "frei0r=lumaband:ARRI")
  if [ -n "$invert" ]; then filters+=("frei0r=invert0r"); fi
  { read -r bw bc; read -r rw rc; read -r lw lc; read -r iw ic || true; } <<<"$(medians_of "$t" "${filters[@]}")"
  label="$t thread(s)"; [ "$t" = 1 ] && label="1 thread (one core)"
  echo "$label:"
  row "decode + encode only" "$bw" "$bc"
  row "RGBA round trip" "$rw" "$rc" "$bw" "$bc"
  row "frei0r=lumaband" "$lw" "$lc" "$rw" "$rc"
  if [ -n "$invert" ]; then row "frei0r=invert0r" "$iw" "$ic" "$rw" "$rc"; fi
  printf '  %-22s %8s wall %8s CPU   (aim: at most 1.00)\n' "filter / round trip" "$(ratio "$lw" "$rw" "$rw" "$bw")" \
    "$(ratio "$lc" "$rc" "$rc" "$bc")"
  if [ -n "$invert" ]; then
    printf '  %-22s %8s wall %8s CPU   (aim: at most 2.00)\n' "filter / invert0r" \
      "$(ratio "$lw" "$rw" "$iw" "$rw")" "$(ratio "$lc" "$rc" "$ic" "$rc")"
  fi
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
