#!/bin/sh
# A throw-away PostgreSQL server for the record store's tests, from Debian's postgresql package:
#   pg_server.sh start DIR   makes a cluster in DIR, starts it on a free loopback port and prints
#                            the port; the role "callbot" has the password in DIR/password
#   pg_server.sh stop DIR    stops it (at once)
#   pg_server.sh restart DIR starts it again on the same port
# Run as root, the server runs as the "postgres" user (PostgreSQL refuses to run as root).
set -eu
cmd=$1
dir=$2
bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
if [ -z "$bindir" ]; then
  echo "pg_server: no PostgreSQL server installed (Debian package postgresql)" >&2
  exit 2
fi
as=""
if [ "$(id -u)" = 0 ]; then
  as="runuser -u postgres --"
  chown postgres "$dir"
fi

start() {
  $as "$bindir/pg_ctl" -D "$dir/data" -w -t 60 -l "$dir/server.log" \
    -o "-c listen_addresses=127.0.0.1 -p $(cat "$dir/port") -k $dir -c fsync=off -c full_page_writes=off" \
    start >/dev/null
}

case "$cmd" in
start)
  printf 's3cret-%s' "$$" >"$dir/password"
  chmod 644 "$dir/password"
  $as "$bindir/initdb" -D "$dir/data" -U callbot -A scram-sha-256 --pwfile="$dir/password" \
    --no-sync -E UTF8 --locale=C >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; exit 1; }
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])' >"$dir/port"
  start
  cat "$dir/port"
  ;;
restart)
  start
  ;;
stop)
  $as "$bindir/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null
  ;;
*)
  echo "usage: pg_server.sh start|stop|restart DIR" >&2
  exit 2
  ;;
esac
