#!/usr/bin/env bash
# Times the program's start-up in server mode on a copy of the demo
# workspace: from the exec to the first answer of GET / over TLS, as a
# ratio to a set-user run of the same program on the same copy (which
# opens the workspace and closes it again), measured in the same run.
# Prints each run's milliseconds, the medians and the ratio.
#
#   bench/startup.sh [rounds]          (default 7)
#
# QS_PROGRAM names a built quillstone-zarerid; without it the release
# program is built in build/bench as scripts/bench builds the benchmarks.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
rounds=${1:-7}

program=${QS_PROGRAM:-}
if [[ -z $program ]]; then
  "$root/scripts/setup"
  build="$root/build/bench"
  export CCACHE_NOHASHDIR=1 CCACHE_BASEDIR="$root"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTY_BENCHMARKS=ON >/dev/null
  cmake --build "$build" -j "$(nproc)" --target quillstone-zarerid >/dev/null
  program="$build/cmd/quillstone-zarerid/quillstone-zarerid"
fi

work=$(mktemp -d)
server=
cleanup() {
  if [[ -n $server ]]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# A home of the run's own, so that nothing of the user's is read or kept.
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$HOME"
data="$work/workspace"
mkdir -p "$data"
cp "$root"/demo/workspace/* "$data/"
chmod u+w "$data"/*
(umask 077 && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost \
  -addext subjectAltName=DNS:localhost -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null)

port=${QS_PORT:-$((20000 + RANDOM % 20000))}
url="https://localhost:$port"

now_ms() { echo $(($(date +%s%N) / 1000000)); }

set_user_ms() {
  local start
  start=$(now_ms)
  printf 'bench password\n' | "$program" -dir "$data" set-user SUPERVISOR >/dev/null 2>&1
  echo $(($(now_ms) - start))
}

server_ms() {
  local start
  start=$(now_ms)
  "$program" -server -dir "$data" -listen "127.0.0.1:$port" -origin "$url" \
    -cert "$work/cert.pem" -key "$work/key.pem" >/dev/null 2>"$work/server.err" &
  server=$!
  until curl -skf -o /dev/null --resolve "localhost:$port:127.0.0.1" "$url/"; do
    if ! kill -0 "$server" 2>/dev/null; then
      echo "the server ended before answering:" >&2
      cat "$work/server.err" >&2
      exit 1
    fi
    sleep 0.005
  done
  local took=$(($(now_ms) - start))
  kill -TERM "$server"
  wait "$server" || true
  server=
  echo "$took"
}

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# One of each first, untimed: the file cache warm for both.
set_user_ms >/dev/null
server_ms >/dev/null
baseline=()
startup=()
for ((i = 0; i < rounds; i++)); do
  baseline+=("$(set_user_ms)")
  startup+=("$(server_ms)")
done
b=$(median "${baseline[@]}")
s=$(median "${startup[@]}")
echo "set-user (ms):            ${baseline[*]}"
echo "server to GET / (ms):     ${startup[*]}"
echo "median set-user:          $b ms"
echo "median server to GET /:   $s ms"
awk -v s="$s" -v b="$b" 'BEGIN { printf "ratio server / set-user:  %.2f\n", s / b }'
