#!/usr/bin/env bash
# A scenario that records through the real desktop video writer, and the
# file it leaves read back with ffprobe: H.264 at the target's size, lasting
# the three seconds recorded (within one frame slot), the index in front.
# Usage: simulate_mp4_test.sh KIVRA-CLI SCENARIO
set -uo pipefail
cli="$1" scenario="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$cli" simulate "$scenario" --dir "$work" >/dev/null || { echo "FAIL: the scenario" >&2; exit 1; }
shopt -s nullglob
files=("$work/home/KIVRA SERVICE Captures/"*.mp4)
[[ ${#files[@]} -eq 1 ]] || { echo "FAIL: ${#files[@]} files" >&2; exit 1; }
f="${files[0]}"
probe="$(ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height,duration -of default=nw=1 "$f")"
failures=0
for want in codec_name=h264 width=640 height=360; do
  grep -qx "$want" <<<"$probe" || { echo "FAIL: want $want in: $probe" >&2; failures=$((failures + 1)); }
done
duration="$(sed -n 's/^duration=//p' <<<"$probe")"
# Three seconds at 20 frames a second, give or take one slot (0.05 s).
awk -v d="$duration" 'BEGIN { exit !(d >= 2.95 && d <= 3.05) }' ||
  { echo "FAIL: duration $duration, want 3 s within one slot" >&2; failures=$((failures + 1)); }
# faststart: the index ("moov") comes before the media data ("mdat").
moov=$(grep -abo moov "$f" | head -1 | cut -d: -f1)
mdat=$(grep -abo mdat "$f" | head -1 | cut -d: -f1)
[[ -n "$moov" && -n "$mdat" && "$moov" -lt "$mdat" ]] || { echo "FAIL: moov at $moov, mdat at $mdat" >&2; failures=$((failures + 1)); }
[[ $failures -eq 0 ]] && echo "ok: $probe"
exit $failures
