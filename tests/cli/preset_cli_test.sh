#!/usr/bin/env bash
# kivra-cli preset check|write|scan|import against small files made here.
# Usage: preset_cli_test.sh PATH-TO-KIVRA-CLI
set -uo pipefail
cli="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
expect_eq() {  # what, got, want
  if [[ "$2" != "$3" ]]; then fail "$1"$'\n'"  got:  $2"$'\n'"  want: $3"; fi
}

good="$work/Good.KIVRASHADE.json"
printf '%s' '{"format": "kivra-service-prismo-v1", "name": " Test ", "key": "x",
  "look": {"brightness": 0, "contrast": 0, "saturation": 0, "warmth": 0}}' >"$good"
key=f7ee1e7e8810c7ffc5e9a2975da14b1610e9b3026a2d4798832067fdddfd12f9

# check
out="$("$cli" preset check "$good")"; status=$?
expect_eq "check status" "$status" 0
expect_eq "check output" "$out" \
  '{"key":"'$key'","name":"Test","description":"","look":{"brightness":0,"contrast":0,"saturation":0,"warmth":0}}'

special="$work/special.kivrashade.json"
printf '%s' '{"format": "kivra-service-prismo-v1", "name": "ฝน", "description": "<&>",
  "look": {"brightness": 12.5, "contrast": 0, "saturation": 0, "warmth": -1},
  "effects": {"layout": "Quad"}, "graphics": {"tint": "Aqua"}}' >"$special"
out="$("$cli" preset check "$special")"
want_effects='"effects":{"width":100,"height":100,"layout":"Quad","flip_x":false,"flip_y":false,"frame":"None","thickness":4,"vignette":false,"live":true}'
want_graphics='"graphics":{"reflection":0,"horizon":48,"ripple":30,"bloom":0,"blur":0,"clarity":0,"haze":0,"tint":"Aqua","focus_x":48,"portrait":false,"subject_y":62,"subject_width":40,"subject_height":80,"mirror_floor":false}'
case "$out" in
  *'"name":"ฝน","description":"<&>","look":{"brightness":12,"contrast":0,"saturation":0,"warmth":-1},'"$want_effects,$want_graphics}") ;;
  *) fail "check with effects and graphics: $out" ;;
esac

bad="$work/bad.kivrashade.json"
printf '%s' '{"format": "kivra-service-prismo-v1", "name": "x", "look": {"brightness": 31, "contrast": 0, "saturation": 0, "warmth": 0}}' >"$bad"
err="$("$cli" preset check "$bad" 2>&1 >/dev/null)"; status=$?
expect_eq "check invalid status" "$status" 1
expect_eq "check invalid message" "$err" "kivra-cli: $bad: ค่าสีต้องอยู่ระหว่าง -30 ถึง 30"
err="$("$cli" preset check "$work/look.json" 2>&1 >/dev/null)"
expect_eq "check wrong suffix" "$err" "kivra-cli: $work/look.json: ใช้ไฟล์ .kivrashade.json เท่านั้น"

# write: the canonical text, byte for byte
"$cli" preset write "$good" >"$work/written"
printf '%s' '{
  "description": "",
  "format": "kivra-service-prismo-v1",
  "look": {
    "brightness": 0,
    "contrast": 0,
    "saturation": 0,
    "warmth": 0
  },
  "name": "Test"
}' >"$work/want"
cmp -s "$work/written" "$work/want" || fail "write output differs: $(cat "$work/written")"

# import, then scan
lib="$work/lib/nested"
out="$("$cli" preset import "$good" "$lib")"; status=$?
expect_eq "import status" "$status" 0
expect_eq "import key" "$out" "$key"
cmp -s "$lib/$key.kivrashade.json" "$work/want" || fail "imported file differs"
"$cli" preset import "$work/look.json" "$lib" 2>/dev/null; status=$?
expect_eq "import failure status" "$status" 1

cp "$special" "$work/dl.kivrashade.json"
mkdir -p "$work/dl" && mv "$work/dl.kivrashade.json" "$work/dl/"
cp "$good" "$work/dl/again.kivrashade.json"  # same content as the library's file
out="$("$cli" preset scan "$lib" "$work/missing" "$work/dl")"
lines="$(printf '%s\n' "$out" | wc -l)"
expect_eq "scan line count" "$lines" 10
expect_eq "scan first line" "$(printf '%s\n' "$out" | head -1)" \
  $'0f39aabbd1197517829133c1dfb34057fdd63753a73dc882ee2658fd9d3de553\tRealistic Clear\tKIVRA SERVICE'
expect_eq "scan library line" "$(printf '%s\n' "$out" | sed -n 9p)" "$key"$'\tTest\t'"$lib/$key.kivrashade.json"
expect_eq "scan downloads line" "$(printf '%s\n' "$out" | sed -n 10p | cut -f2-)" $'ฝน\t'"$work/dl/dl.kivrashade.json"

# usage errors and help
"$cli" preset import "$good" 2>/dev/null; status=$?
expect_eq "usage error status" "$status" 2
"$cli" preset check --help | grep -q "usage: kivra-cli preset check FILE" || fail "check --help"

if [[ $failures -ne 0 ]]; then
  echo "$failures failures" >&2
  exit 1
fi
echo "preset cli: all checks passed"
