#!/usr/bin/env bash
# The Lumaband OBS filter against OBS's own "Apply LUT" filter loaded with the .cube that
# `lumaband lut` writes for the same preset: the generated chart at 1080p and 4K through both
# in one libobs run each, on Mesa's software renderer under Xvfb. Prints each frame's cost
# (median) and Lumaband's ratio to the LUT filter, without and with the scale strip.
# Usage: bench/compare_obs.sh [BUILD_DIR] [FRAMES]
set -euo pipefail
build=${1:-build/release}
frames=${2:-30}
bench="$build/bench/bench_obs"
[ -x "$bench" ] || { echo "no $bench; build the bench_obs target first" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"
unset XDG_DATA_HOME XDG_CONFIG_HOME
mkdir -p "$HOME"

"$build/cli/lumaband" lut "$work/arri.cube" --preset ARRI
for size in 1920x1080 3840x2160; do
  # 8 bits per channel, as a camera or capture card hands frames to OBS.
  "$build/cli/lumaband" chart "$work/chart-$size.bmp" "$size"
  xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" "$bench" "$work/chart-$size.bmp" "$work/arri.cube" "$frames"
done
