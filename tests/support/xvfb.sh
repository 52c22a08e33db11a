#!/usr/bin/env bash
# xvfb.sh start FILE | stop FILE
# start: runs Xvfb on a display it picks itself (-displayfd) and writes "DISPLAY PID" to FILE.
# stop: kills the server whose pid FILE names and removes FILE.
set -eu
cmd=$1 file=$2
case "$cmd" in
start)
  if [ -s "$file" ]; then
    read -r num pid < "$file" || true
    if [ -n "${pid:-}" ] && kill -0 "$pid" 2>/dev/null; then exit 0; fi
  fi
  fifo=$(mktemp -u); mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset +extension GLX 3>"$fifo" >/dev/null 2>&1 &
  pid=$!
  num=$(timeout 20 head -n1 < "$fifo" || true)
  rm -f "$fifo"
  if [ -z "$num" ]; then echo "Xvfb did not start" >&2; kill "$pid" 2>/dev/null || true; exit 1; fi
  echo "$num $pid" > "$file"
  echo "Xvfb on :$num (pid $pid)"
  ;;
stop)
  [ -s "$file" ] || exit 0
  read -r num pid < "$file"
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  rm -f "$file"
  ;;
*) echo "usage: $0 start|stop FILE" >&2; exit 2 ;;
esac
