#!/usr/bin/env bash
# The lumaband command side by side with ffmpeg on this machine, in one run: each round runs
# every contender once, in turn, so that a busy moment of the machine touches them all alike;
# the figures are medians over the rounds, reported as ratios.
#   - a raw RGBA stream false-coloured on one thread: lumaband against ffmpeg's pseudocolor
#     filter, and against ffmpeg's lut3d filter (nearest) with lumaband's own exported .cube;
#   - lumaband on every core against one thread;
#   - start-up: `lumaband about` against `ffmpeg -version`;
#   - an S-Log3 stream measured as viewed, on one thread: `lumaband --input slog3` against
#     ffmpeg's lut3d with the same view baked by ociobakelut, then pseudocolor. The clip has
#     grain, so that every frame brings colours not seen before;
#   - the same stream in stops from the grey card (`--measure stops`), which also decodes each
#     new colour's scene luminance, against the same peer and against the measure as viewed;
#   - a 16-bit PQ stream of 1920 × 1080 in nits (`--raw WxH:16 --input pq --measure nits`), the
#     colours laid over it as HDR graphics, on one thread, against ffmpeg's 16-bit pseudocolor
#     (`format=gbrp16le,pseudocolor`) on the same frames.
# Outputs go to /dev/null; the input is read from the page cache.
# Usage: bench/compare_ffmpeg.sh [BUILD_DIR] [ROUNDS] [FRAMES] [WIDTHxHEIGHT]
set -euo pipefail
build=${1:-build/release}
rounds=${2:-5}
frames=${3:-8}
size=${4:-3840x2160}
lumaband="$build/cli/lumaband"
[ -x "$lumaband" ] || { echo "no $lumaband; build first" >&2; exit 2; }
cores=$(nproc)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"
unset XDG_DATA_HOME XDG_CONFIG_HOME
mkdir -p "$HOME"

ffmpeg -v error -f lavfi -i "testsrc2=size=$size:rate=25" -frames:v "$frames" -f rawvideo -pix_fmt rgba "$work/in.raw"
"$lumaband" lut "$work/lumaband.cube" >/dev/null
ffmpeg -v error -f lavfi -i "testsrc2=size=$size:rate=25,noise=alls=12:allf=t" -frames:v "$frames" -f rawvideo \
  -pix_fmt rgba "$work/log.raw"
# The view the command applies, from the colour library's own built-in transforms.
cat >"$work/view.ocio" <<'CONFIG'
ocio_profile_version: 2
roles: {default: raw, scene_linear: aces}
displays:
  Rec709:
    - !<View> {name: Monitor, colorspace: video}
active_displays: []
active_views: []
colorspaces:
  - !<ColorSpace> {name: raw, isdata: true}
  - !<ColorSpace> {name: aces}
  - !<ColorSpace>
    name: slog3
    to_scene_reference: !<BuiltinTransform> {style: SONY_SLOG3-SGAMUT3_to_ACES2065-1}
  - !<ColorSpace>
    name: video
    from_scene_reference: !<GroupTransform>
      children:
        - !<BuiltinTransform> {style: "ACES-OUTPUT - ACES2065-1_to_CIE-XYZ-D65 - SDR-VIDEO_1.0"}
        - !<BuiltinTransform> {style: "DISPLAY - CIE-XYZ-D65_to_REC.1886-REC.709"}
CONFIG
ociobakelut --iconfig "$work/view.ocio" --inputspace slog3 --outputspace video --format resolve_cube --cubesize 65 \
  "$work/slog3.cube" >/dev/null
ffmpeg -v error -f lavfi -i "testsrc2=size=1920x1080:rate=25,noise=alls=12:allf=t" -frames:v "$frames" -f rawvideo \
  -pix_fmt rgba64le "$work/pq.raw"
cat "$work/in.raw" "$work/log.raw" "$work/pq.raw" >/dev/null  # into the page cache

calc() { awk "BEGIN { print $1 }"; }
median() { tr ' ' '\n' | sed '/^$/d' | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Wall-clock seconds of one run of a command, its output discarded.
seconds() {
  local start=$EPOCHREALTIME
  "$@" >/dev/null
  calc "$EPOCHREALTIME - $start"
}

ffmpeg_raw() {
  ffmpeg -v error -y -threads 1 -filter_threads 1 -f rawvideo -pix_fmt rgba -s "$size" -i "$work/in.raw" \
    -vf "$1" -f rawvideo /dev/null
}
run_lumaband() { "$lumaband" apply --raw "$size" "$work/in.raw" /dev/null --threads "$1"; }
run_lumaband_log() { "$lumaband" apply --raw "$size" "$work/log.raw" /dev/null --threads 1 --input slog3 "$@"; }
run_lut3d_pseudocolor() {
  ffmpeg -v error -y -threads 1 -filter_threads 1 -f rawvideo -pix_fmt rgba -s "$size" -i "$work/log.raw" \
    -vf "lut3d=file=$work/slog3.cube,format=gbrp,pseudocolor=preset=range1,format=rgba" -f rawvideo /dev/null
}
run_pseudocolor() { ffmpeg_raw "format=gbrp,pseudocolor=preset=range1,format=rgba"; }
run_lumaband_pq() {
  "$lumaband" apply --raw 1920x1080:16 "$work/pq.raw" /dev/null --threads 1 --input pq --measure nits --preset Nits
}
run_pseudocolor16() {
  ffmpeg -v error -y -threads 1 -filter_threads 1 -f rawvideo -pix_fmt rgba64le -s 1920x1080 -i "$work/pq.raw" \
    -vf "format=gbrp16le,pseudocolor=preset=range1,format=rgba64le" -f rawvideo /dev/null
}
run_lut3d() { ffmpeg_raw "lut3d=file=$work/lumaband.cube:interp=nearest"; }
run_copy() {
  ffmpeg -v error -y -f rawvideo -pix_fmt rgba -s "$size" -i "$work/in.raw" -c copy -f rawvideo /dev/null
}
# Start-up: the mean of a batch of runs, so that one figure is well above the clock's grain.
startup() {
  local start=$EPOCHREALTIME
  for _ in 1 2 3 4 5 6 7 8 9 10; do "$@" >/dev/null; done
  calc "($EPOCHREALTIME - $start) / 10"
}

declare -A t
contenders=(lumaband1 "lumaband$cores" pseudocolor lut3d copy about version lumaband_log lut3d_pseudocolor lumaband_stops
  lumaband_pq pseudocolor16)
for ((r = 1; r <= rounds; ++r)); do
  t[lumaband1]+=" $(seconds run_lumaband 1)"
  t[pseudocolor]+=" $(seconds run_pseudocolor)"
  t["lumaband$cores"]+=" $(seconds run_lumaband "$cores")"
  t[lut3d]+=" $(seconds run_lut3d)"
  t[copy]+=" $(seconds run_copy)"
  t[about]+=" $(startup "$lumaband" about)"
  t[version]+=" $(startup ffmpeg -version)"
  t[lumaband_log]+=" $(seconds run_lumaband_log)"
  t[lut3d_pseudocolor]+=" $(seconds run_lut3d_pseudocolor)"
  t[lumaband_stops]+=" $(seconds run_lumaband_log --measure stops)"
  t[lumaband_pq]+=" $(seconds run_lumaband_pq)"
  t[pseudocolor16]+=" $(seconds run_pseudocolor16)"
done
declare -A m
for c in "${contenders[@]}"; do m[$c]=$(echo "${t[$c]}" | median); done

pixels=$(calc "${size%x*} * ${size#*x} * $frames")
echo "$frames frames of $size, $rounds alternating rounds, medians; $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $cores cores"
row() { printf '  %-44s %9.3f s  %6.2f ns/pixel\n' "$1" "$2" "$(calc "$2 * 1e9 / $pixels")"; }
row "lumaband --threads 1" "${m[lumaband1]}"
row "lumaband --threads $cores" "${m[lumaband$cores]}"
row "ffmpeg pseudocolor, 1 thread" "${m[pseudocolor]}"
row "ffmpeg lut3d nearest (our .cube), 1 thread" "${m[lut3d]}"
row "ffmpeg stream copy (reading, no filter)" "${m[copy]}"
row "lumaband --input slog3, 1 thread" "${m[lumaband_log]}"
row "ffmpeg lut3d (baked view),pseudocolor, 1 th." "${m[lut3d_pseudocolor]}"
row "lumaband --input slog3 --measure stops, 1 th." "${m[lumaband_stops]}"
row16() { printf '  %-44s %9.3f s  %6.2f ns/pixel\n' "$1" "$2" "$(calc "$2 * 1e9 / (1920 * 1080 * $frames)")"; }
row16 "lumaband 16-bit PQ in nits, 1 thread" "${m[lumaband_pq]}"
row16 "ffmpeg gbrp16le pseudocolor, 1 thread" "${m[pseudocolor16]}"
printf '  %-44s %9.4f s\n' "lumaband about" "${m[about]}" "ffmpeg -version" "${m[version]}"
echo "ratios:"
ratio() { printf '  %-44s %9.2f   (aim %s)\n' "$1" "$(calc "$2 / $3")" "$4"; }
ratio "lumaband / pseudocolor, 1 thread" "${m[lumaband1]}" "${m[pseudocolor]}" "<= 0.5"
ratio "lumaband / lut3d nearest, 1 thread" "${m[lumaband1]}" "${m[lut3d]}" "-"
ratio "lumaband speed-up, $cores threads over 1" "${m[lumaband1]}" "${m[lumaband$cores]}" ">= 1.8"
ratio "start-up, lumaband about / ffmpeg -version" "${m[about]}" "${m[version]}" "<= 1"
ratio "S-Log3 as viewed / lut3d,pseudocolor, 1 th." "${m[lumaband_log]}" "${m[lut3d_pseudocolor]}" "<= 1.0"
ratio "S-Log3 in stops / lut3d,pseudocolor, 1 th." "${m[lumaband_stops]}" "${m[lut3d_pseudocolor]}" "<= 1.0"
ratio "S-Log3 in stops / as viewed, 1 thread" "${m[lumaband_stops]}" "${m[lumaband_log]}" "-"
ratio "16-bit PQ in nits / pseudocolor, 1 thread" "${m[lumaband_pq]}" "${m[pseudocolor16]}" "<= 1.0"
