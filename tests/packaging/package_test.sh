#!/usr/bin/env bash
# The Debian package made from this build: its name, its contents, dependencies computed from
# the binaries, and the command run from the unpacked tree on an image.
# Usage: package_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$1 version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "package_test: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb=$work/package/lumaband_${version}-1_amd64.deb
[[ -f $deb ]] || fail "no $(basename "$deb"); made: $(ls "$work/package")"

dpkg-deb -c "$deb" | sed -E 's/^([^ ]+ +){5}//' >"$work/contents"
for path in ./usr/bin/lumaband ./usr/lib/lumaband/lumaband-images.so ./usr/lib/frei0r-1/lumaband.so \
  ./usr/share/man/man1/lumaband.1.gz ./usr/share/bash-completion/completions/lumaband \
  ./usr/share/doc/lumaband/README.md ./usr/lib/x86_64-linux-gnu/obs-plugins/lumaband-obs.so \
  ./usr/share/obs/obs-plugins/lumaband-obs/locale/en-US.ini ./usr/share/lumaband/presets/Stops.lmb \
  "./usr/share/lumaband/presets/Stops clipping and noise floor.lmb" ./usr/share/lumaband/presets/Nits.lmb \
  "./usr/share/lumaband/presets/Nits over 1000.lmb" ./usr/share/lumaband/slurm/lumaband-sequence.sbatch; do
  grep -qx "$path" "$work/contents" || fail "$path is not in the package"
done
! grep -q '^\./usr/local' "$work/contents" || fail "files under /usr/local"

# The description as apt shows it: the summary, then the text with its quotes as written.
description=$(dpkg-deb -f "$deb" Description)
[[ $description == "false-colour exposure maps for video, images and LUTs"* ]] ||
  fail "Description does not start with the summary: $description"
[[ $description == *' "Lumaband" video filter for OBS Studio, drawn on the GPU.' ]] ||
  fail "Description does not end with the OBS filter's sentence as written: $description"
[[ $description != *';'* ]] || fail "Description holds a semicolon: $description"

depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libstdc++6 libopenimageio libboost-filesystem libspdlog libobs0; do
  [[ $depends == *"$library"* ]] || fail "Depends lacks $library: $depends"
done

dpkg-deb -x "$deb" "$work/root"
export HOME=$work/home XDG_DATA_HOME= XDG_CONFIG_HOME=
mkdir -p "$HOME"
lumaband=$work/root/usr/bin/lumaband
[[ $("$lumaband" --version) == "lumaband $version" ]] || fail "--version: $("$lumaband" --version)"
"$lumaband" chart "$work/chart.png" 96x54
"$lumaband" apply "$work/chart.png" "$work/mapped.png" --preset ARRI
[[ -s $work/mapped.png ]] || fail "nothing written by the unpacked command"
# The installed stop presets are the ones the hosts list.
"$lumaband" preset show --preset "$work/root/usr/share/lumaband/presets/Stops.lmb" >"$work/installed.lmb"
"$lumaband" preset show --preset Stops >"$work/listed.lmb"
cmp -s "$work/installed.lmb" "$work/listed.lmb" || fail "the installed Stops preset is not the one listed"
# The job script is installed as a program.
[[ -x $work/root/usr/share/lumaband/slurm/lumaband-sequence.sbatch ]] || fail "the job script is not executable"
echo "package_test: $(basename "$deb") holds $(wc -l <"$work/contents") entries; Depends: $depends"
