#!/usr/bin/env bash
# A throw-away PostgreSQL server for the database tests: its own data folder, a free loopback port, no
# Unix socket, trust authentication (the server lives only as long as the test run).
#   pg-test-server.sh start DIR [PORT]
#                                 starts a server with its data in DIR (created), on PORT or a free port
#                                 below the range of outgoing connections' ports, and prints the SOCI
#                                 connection string of its postgres database
#   pg-test-server.sh stop DIR    stops that server and removes DIR
#   pg-test-server.sh pause DIR   stops that server and keeps DIR (a database that has gone away)
#   pg-test-server.sh resume DIR  starts it again on its port
# PostgreSQL refuses to run as root, so a root caller runs it as the postgres user.
set -euo pipefail

usage() {
  echo "usage: $0 start|stop|pause|resume DIR" >&2
  exit 2
}
[ $# -eq 2 ] || { [ $# -eq 3 ] && [ "$1" = start ]; } || usage
action=$1
dir=$2
wanted_port=${3:-}

bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
[ -x "$bindir/pg_ctl" ] || { echo "pg-test-server: PostgreSQL is not installed (scripts/install-deps.sh)" >&2; exit 1; }

as_server_user() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

case $action in
start)
  mkdir -p "$dir"
  [ "$(id -u)" -eq 0 ] && chown postgres: "$dir"
  if ! as_server_user "$bindir/initdb" -D "$dir/data" -U postgres -A trust -E UTF8 --no-locale --no-sync \
      >"$dir/initdb.log" 2>&1; then
    cat "$dir/initdb.log" >&2
    exit 1
  fi
  # Binding is the only sure test of a free port: try random ones until the server starts.
  for _ in $(seq 20); do
    port=${wanted_port:-$((10000 + RANDOM % 22000))}
    if as_server_user "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 start \
        -o "-p $port -c listen_addresses=127.0.0.1 -c unix_socket_directories='' -c fsync=off" >/dev/null; then
      echo "$port" >"$dir/port"
      echo "postgresql://host=127.0.0.1 port=$port user=postgres dbname=postgres"
      exit 0
    fi
  done
  cat "$dir/server.log" >&2
  echo "pg-test-server: the server did not start" >&2
  exit 1
  ;;
pause)
  as_server_user "$bindir/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null
  ;;
resume)
  port=$(cat "$dir/port")
  as_server_user "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 start \
    -o "-p $port -c listen_addresses=127.0.0.1 -c unix_socket_directories='' -c fsync=off" >/dev/null
  ;;
stop)
  if [ -f "$dir/data/postmaster.pid" ]; then
    as_server_user "$bindir/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null || true
  fi
  rm -rf "$dir"
  ;;
*)
  usage
  ;;
esac
