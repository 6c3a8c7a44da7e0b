#!/usr/bin/env bash
# kivra-cli video end to end: images made with ffmpeg, the MP4 checked with
# ffprobe; usage errors exit 2 with one line, failures exit 1 with one line
# and leave nothing behind.
# Usage: video_cli_test.sh PATH-TO-KIVRA-CLI
set -uo pipefail
cli="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
expect_eq() {  # what, got, want
  if [[ "$2" != "$3" ]]; then fail "$1"$'\n'"  got:  $2"$'\n'"  want: $3"; fi
}
lines() { printf '%s' "$1" | grep -c ''; }

ffmpeg -v error -f lavfi -i testsrc2=size=64x48:rate=20 -frames:v 3 "$work/f%d.png" || { echo "ffmpeg failed" >&2; exit 1; }
ffmpeg -v error -f lavfi -i testsrc2=size=32x32 -frames:v 1 "$work/small.png"
ffmpeg -v error -f lavfi -i testsrc2=size=34x32 -vf format=rgb24,crop=33:32:0:0 -frames:v 1 "$work/odd.png"

# Three images, the second held for three slots: 0.25 s at 20 fps.
out="$work/clip.mp4"
err="$("$cli" video "$out" "$work/f1.png" "$work/f2.png" "$work/f3.png" --fps 20 --counts 1,3,1 2>&1)"; status=$?
expect_eq "video status" "$status" 0
expect_eq "video stderr" "$err" ""
probe="$(ffprobe -v error -select_streams v:0 -count_frames \
  -show_entries stream=codec_name,profile,pix_fmt,width,height,color_space,nb_read_frames,duration -of csv=p=0 "$out")"
expect_eq "probe" "$probe" "h264,High,64,48,yuv420p,bt709,0.250000,3"
packets="$(ffprobe -v error -select_streams v:0 -show_entries packet=pts_time,duration_time -of csv=p=0 "$out" | tr '\n' ' ')"
expect_eq "packet times" "$packets" "0.000000,0.050000 0.050000,0.150000 0.200000,0.050000 "
expect_eq "only the video in the folder" "$(ls -A "$work" | grep -c mp4)" 1

# Without --counts every image is one slot.
"$cli" video "$work/plain.mp4" "$work/f1.png" "$work/f2.png" --fps 10
expect_eq "default counts" "$(ffprobe -v error -show_entries stream=duration -of csv=p=0 "$work/plain.mp4")" "0.200000"

# Usage errors: exit 2, one line, no file.
usage() {  # what, args...
  local what="$1"; shift
  local e; e="$("$cli" video "$@" 2>&1 >/dev/null)"; local st=$?
  expect_eq "$what: status" "$st" 2
  expect_eq "$what: one line" "$(lines "$e")" 1
}
usage "no images" "$work/u.mp4" --fps 20
usage "no fps" "$work/u.mp4" "$work/f1.png"
usage "fps 0" "$work/u.mp4" "$work/f1.png" --fps 0
usage "fps not a number" "$work/u.mp4" "$work/f1.png" --fps x
usage "counts too few" "$work/u.mp4" "$work/f1.png" "$work/f2.png" --fps 20 --counts 1
usage "count 0" "$work/u.mp4" "$work/f1.png" --fps 20 --counts 0
usage "unknown option" "$work/u.mp4" "$work/f1.png" --fps 20 --speed 2
expect_eq "no file after usage errors" "$(ls -A "$work" | grep -c '^u\.mp4\|partial')" 0

# Failures: exit 1, one line naming the problem, nothing under the final name
# and no partial file left.
failure() {  # what, expected message part, args...
  local what="$1" want="$2"; shift 2
  local e; e="$("$cli" video "$@" 2>&1 >/dev/null)"; local st=$?
  expect_eq "$what: status" "$st" 1
  expect_eq "$what: one line" "$(lines "$e")" 1
  [[ "$e" == *"$want"* ]] || fail "$what: message $e lacks $want"
}
failure "size changes" "ขนาดภาพเปลี่ยนระหว่างอัด" "$work/x.mp4" "$work/f1.png" "$work/small.png" --fps 20
failure "odd size" "ขนาดภาพนี้อัดเป็น MP4 ไม่ได้" "$work/x.mp4" "$work/odd.png" --fps 20
failure "missing image" "missing.png" "$work/x.mp4" "$work/f1.png" "$work/missing.png" --fps 20
failure "folder missing" "สร้างไฟล์ MP4 ไม่ได้" "$work/none/x.mp4" "$work/f1.png" --fps 20
expect_eq "nothing left by failures" "$(ls -A "$work" | grep -c '^x\.mp4\|partial')" 0

# An existing file is replaced only by a complete video.
printf 'old' >"$work/keep.mp4"
"$cli" video "$work/keep.mp4" "$work/f1.png" "$work/small.png" --fps 20 2>/dev/null
expect_eq "old file kept on failure" "$(cat "$work/keep.mp4")" "old"

if [[ $failures -gt 0 ]]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "video cli: all checks passed"
