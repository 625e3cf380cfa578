#!/usr/bin/env bash
# Makes the small clips the video library tests read: never downloaded, made here each run.
#   clip.mp4  160x90, 1 s, red left half and blue right half (side by side)
#   wide.mp4  400x100, 1 s, the same halves (a ratio of 4: full width side by side)
set -euo pipefail
ffmpeg_bin="$1"
out="$2"
mkdir -p "$out"
make() {  # name width height
    local half=$(($2 / 2))
    "$ffmpeg_bin" -hide_banner -loglevel error -y -f lavfi \
        -i "color=c=red:s=${half}x$3:d=1:r=10[l];color=c=blue:s=${half}x$3:d=1:r=10[r];[l][r]hstack" \
        -c:v libx264 -preset ultrafast -pix_fmt yuv420p -an "$out/$1.tmp.mp4"
    mv "$out/$1.tmp.mp4" "$out/$1"
}
make clip.mp4 160 90
make wide.mp4 400 100
