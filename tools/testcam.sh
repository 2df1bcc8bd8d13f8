#!/usr/bin/env bash
# testcam.sh [--port N] [--seconds S] [DIR]
#
# A test camera on this PC: ffmpeg makes an H.264 clip (a test picture with
# a running clock, S seconds, 25 fps, 640x360) in DIR (default run/testcam),
# and the suite's GStreamer RTSP camera serves it in a loop at
# rtsp://127.0.0.1:PORT/live (default port 8554) until Ctrl-C. Add it to
# the recorder by that URL (tools/nvrcli add-rtsp). Needs the test part of
# tools/setup.sh (GStreamer, ffmpeg) and a build with -DNVR_TESTS=ON (the
# camera is a test tool): build/asan, or NVR_TESTCAM=<path to binary>.
set -euo pipefail
cd "$(dirname "$0")/.."

PORT=8554
SECONDS_CLIP=60
while [ $# -gt 0 ]; do
  case "$1" in
    --port) PORT=$2; shift 2 ;;
    --seconds) SECONDS_CLIP=$2; shift 2 ;;
    -h|--help)
      cat <<'EOF'
usage: bash tools/testcam.sh [--port N] [--seconds S] [DIR]
A test camera: an ffmpeg H.264 clip (640x360, 25 fps) served in a loop at rtsp://127.0.0.1:PORT/live.
  --port N      the RTSP port (default 8554)
  --seconds S   the clip's length (default 60)
  DIR           where the clip is made (default run/testcam)
  NVR_TESTCAM=B the camera binary (default: tests/support/nvr_gst_rtsp_camera of build/asan or build/release)
Add it to the recorder with: build/asan/tools/nvrcli add-rtsp rtsp://127.0.0.1:8554/live
EOF
      exit 0 ;;
    *) break ;;
  esac
done
DIR=${1:-run/testcam}
mkdir -p "$DIR"
DIR=$(cd "$DIR" && pwd)

CAM=${NVR_TESTCAM:-}
if [ -z "$CAM" ]; then
  for b in build/asan build/release build/release-check; do
    if [ -x "$b/tests/support/nvr_gst_rtsp_camera" ]; then
      CAM=$b/tests/support/nvr_gst_rtsp_camera
      break
    fi
  done
fi
if [ -z "$CAM" ] || [ ! -x "$CAM" ]; then
  echo "testcam: no nvr_gst_rtsp_camera built; run: cmake --build build/asan --target nvr_gst_rtsp_camera" >&2
  exit 1
fi

CLIP=$DIR/clip-${SECONDS_CLIP}s.ts
if [ ! -s "$CLIP" ]; then
  ffmpeg -nostdin -loglevel error -y -f lavfi -i "testsrc=size=640x360:rate=25" -t "$SECONDS_CLIP" \
    -vf "drawtext=text='%{pts\:hms}':x=20:y=20:fontsize=32:fontcolor=white:box=1:boxcolor=black" \
    -c:v libx264 -preset veryfast -tune zerolatency -g 25 -bf 0 -pix_fmt yuv420p -f mpegts "$CLIP.tmp" 2>/dev/null ||
  ffmpeg -nostdin -loglevel error -y -f lavfi -i "testsrc=size=640x360:rate=25" -t "$SECONDS_CLIP" \
    -c:v libx264 -preset veryfast -tune zerolatency -g 25 -bf 0 -pix_fmt yuv420p -f mpegts "$CLIP.tmp"
  mv "$CLIP.tmp" "$CLIP"
fi
echo "testcam: rtsp://127.0.0.1:$PORT/live serves $CLIP in a loop (Ctrl-C ends it)"
exec "$CAM" --address 127.0.0.1 --port "$PORT" /live \
  "( multifilesrc location=$CLIP loop=true ! tsdemux ! h264parse config-interval=-1 ! rtph264pay name=pay0 pt=96 )"
