#!/usr/bin/env bash
# Takes the window's screenshots in docs/screenshots: idle, recording, paused, saved and an
# error, at 800 x 600 and 1920 x 1080, in English and Korean. Run from the source folder
# after a build:
#   VISTREL_TEST_SCREEN=1920x1080x24 scripts/testenv -- docs/screenshots/take.sh
set -euo pipefail
BIN=${BIN:-build/bin/vistrel}
OUT=docs/screenshots
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export XDG_CONFIG_HOME=$WORK/config HOME=$WORK

# Something to see in the preview, and a tone for the meter.
xsetroot -mod 12 12 -fg '#3a6ea5' -bg '#dfe7ef'
ffmpeg -loglevel error -re -f lavfi -i "sine=frequency=440:sample_rate=44100" -t 600 -f s16le -ac 2 - |
  pacat --device=spk --format=s16le --channels=2 --rate=44100 &
TONE=$!

shot() {  # shot WINDOW NAME [SCALE]
  local G X Y W H
  G=$(xdotool getwindowgeometry --shell "$1")
  eval "$G"
  local Filter="null"
  [ "${3:-}" ] && Filter="scale=$3:-1:flags=area"
  ffmpeg -loglevel error -y -f x11grab -video_size "${WIDTH}x${HEIGHT}" -i "$DISPLAY+$X,$Y" -frames:v 1 \
    -vf "$Filter" -compression_level 100 "$OUT/$2.png"
}

for Lang in en ko; do
  case $Lang in
    en) Locale=en_US.UTF-8 ;;
    ko) Locale=ko_KR.UTF-8 ;;
  esac
  for Size in 800x600 1920x1080; do
    W=${Size%x*} H=${Size#*x}
    Scale=""
    rm -rf "$XDG_CONFIG_HOME"
    LANG=$Locale LC_ALL=$Locale "$BIN" --output-dir "$WORK" --source area --toggle-key "" --pause-key "" &
    APP=$!
    WIN=$(xdotool search --sync --name '^Vistrel$' | head -1)
    xdotool windowsize "$WIN" "$W" "$H"
    # Off the recorded area, so the preview shows the desktop rather than itself.
    [ "$W" -le 800 ] && xdotool windowmove "$WIN" 1000 100
    sleep 2
    shot "$WIN" "$Lang-$Size-idle" $Scale
    "$BIN" --toggle
    sleep 4
    shot "$WIN" "$Lang-$Size-recording" $Scale
    "$BIN" --pause
    sleep 1.5
    shot "$WIN" "$Lang-$Size-paused" $Scale
    "$BIN" --pause
    sleep 1
    "$BIN" --stop
    sleep 1.5
    shot "$WIN" "$Lang-$Size-saved" $Scale
    kill "$APP"
    wait "$APP" || true
  done
  # A file that cannot be made (/proc takes none): the design's message, with the path
  # and the reason, after a click on Start.
  LANG=$Locale LC_ALL=$Locale "$BIN" --output /proc/Test.avi --toggle-key "" --pause-key "" &
  APP=$!
  WIN=$(xdotool search --sync --name '^Vistrel$' | head -1)
  xdotool windowmove "$WIN" 1000 100
  sleep 1
  xdotool mousemove --window "$WIN" 45 21 click 1
  xdotool mousemove 1919 1079
  sleep 1.5
  DLG=$(xdotool search --name '.' | while read -r Id; do
    N=$(xdotool getwindowname "$Id" 2>/dev/null || true)
    [ "$Id" != "$WIN" ] && [ -n "$N" ] && [ "$N" != "Vistrel" ] && echo "$Id"
  done | tail -1)
  [ -n "$DLG" ] && shot "$DLG" "$Lang-error"
  kill "$APP"
  wait "$APP" || true
done
kill "$TONE" 2>/dev/null || true
