#!/usr/bin/env bash
# Side-by-side cost of false-colouring the same raw RGBA stream with the lumaband command and
# with ffmpeg's pseudocolor filter (its nearest open peer), in one run on this machine.
# Two views: whole commands on a raw stream (file I/O included), and the mapping alone on one
# core (ffmpeg's filter time over a baseline without it, against our Render8 benchmark).
# Usage: bench/compare_ffmpeg.sh [BUILD_DIR] [FRAMES] [WIDTHxHEIGHT]
set -euo pipefail
build=${1:-build/release}
frames=${2:-60}
size=${3:-1920x1080}
lumaband="$build/cli/lumaband"
[ -x "$lumaband" ] || { echo "no $lumaband; build first" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"
mkdir -p "$HOME"

ffmpeg -v error -f lavfi -i "testsrc2=size=$size:rate=25" -frames:v "$frames" -f rawvideo -pix_fmt rgba "$work/in.raw"
pixels=$(( ${size%x*} * ${size#*x} * frames ))

# Floating-point arithmetic without extra tools.
calc() { awk "BEGIN { print $1 }"; }

seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  calc "$end - $start"
}

run_lumaband() { "$lumaband" apply --raw "$size" "$work/in.raw" "$work/lumaband.raw" --threads "$1"; }
run_ffmpeg() {
  ffmpeg -v error -y -threads "$1" -filter_threads "$1" -f rawvideo -pix_fmt rgba -s "$size" -i "$work/in.raw" \
    -vf "format=gbrp,pseudocolor=preset=range1,format=rgba" -f rawvideo "$work/ffmpeg.raw"
}
run_copy() {
  ffmpeg -v error -y -threads 1 -f rawvideo -pix_fmt rgba -s "$size" -i "$work/in.raw" -f rawvideo -c copy "$work/copy.raw"
}

echo "frames: $frames of $size ($pixels pixels); times are whole commands, file I/O included"
copy=$(seconds run_copy)
printf '%-34s %8.3f s\n' "ffmpeg stream copy (I/O floor)" "$copy"
for t in 1 $(nproc); do
  l=$(seconds run_lumaband "$t")
  f=$(seconds run_ffmpeg "$t")
  printf '%-34s %8.3f s  %6.2f ns/pixel\n' "lumaband, $t thread(s)" "$l" "$(calc "$l * 1000000000 / $pixels")"
  printf '%-34s %8.3f s  %6.2f ns/pixel\n' "ffmpeg pseudocolor, $t thread(s)" "$f" "$(calc "$f * 1000000000 / $pixels")"
  printf '%-34s %8.2f\n' "ratio lumaband / ffmpeg" "$(calc "$l / $f")"
done

echo
echo "mapping alone, one core (user CPU time of the filter over a baseline without it):"
cpu() { /usr/bin/time -f "%U" "$@" 2>&1 >/dev/null | tail -1; }
ff() {
  cpu ffmpeg -v error -threads 1 -filter_threads 1 -f lavfi -i "testsrc2=size=$size:rate=25" -frames:v "$frames" \
    -vf "$1" -f null -
}
base=$(ff "format=gbrp")
pseudo=$(ff "format=gbrp,pseudocolor=preset=range1")
ff_ns=$(calc "($pseudo - $base) * 1000000000 / $pixels")
printf '%-34s %8.2f ns/pixel\n' "ffmpeg pseudocolor filter" "$ff_ns"
if [ -x "$build/bench/bench_model" ]; then
  ours=$("$build/bench/bench_model" --benchmark_filter='BM_Render8/0/0' --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true 2>/dev/null | awk '/_min/ { for (i = 1; i <= NF; i++) if ($i ~ /^per_pixel=/) { sub("per_pixel=", "", $i); sub("ns", "", $i); print $i } }')
  printf '%-34s %8.2f ns/pixel (best of 5, 3840x2160 luminosity)\n' "Render8, callback included" "$ours"
  printf '%-34s %8.2f\n' "ratio Render8 / ffmpeg filter" "$(calc "$ours / $ff_ns")"
fi
