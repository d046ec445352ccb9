#!/usr/bin/env bash
# Sets everything up and runs the tool against a local demo server holding sample `baza` and
# `baza1` databases, loaded afresh on every run. Builds only the tool.
#
# TARIFA_DEMO_DIR names the demo server's folder, by default
# ${XDG_STATE_HOME:-~/.local/state}/tarifa2022/demo, in your own folders where no other user
# can make it first: a server running there is reused, so running the demo again only reloads
# the sample data. A named folder must be yours (scripts/testdb.sh says what it takes).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
build="${BUILD_DIR:-$here/build}"

scripts/setup.sh
scripts/build.sh tarifa2022

if [ -z "${TARIFA_DEMO_DIR:-}" ]; then
    TARIFA_DEMO_DIR="${XDG_STATE_HOME:-$HOME/.local/state}/tarifa2022/demo"
    (umask 077; mkdir -p "$(dirname "$TARIFA_DEMO_DIR")")
fi
export TARIFA_TESTDB_DIR="$TARIFA_DEMO_DIR"
server_env="$(scripts/testdb.sh start)"
eval "$server_env"
dir="$TARIFA_TESTDB_DIR"
qdir="$(printf %q "$dir")"
# Holding the folder's lock: a second demo run waits instead of dropping the databases that
# this one is filling. Over the server's socket in its folder, which is yours alone, so that
# the password goes to no other listener.
python3 scripts/demo_data.py |
    MYSQL_PWD="$TARIFA_TEST_PASSWORD" flock "$dir" \
        mariadb --no-defaults --protocol=SOCKET --socket="$dir/mysqld.sock" -uroot

echo "demo: server ready on $TARIFA_TEST_HOST with fresh sample data in baza and baza1"
# A listener whose queue is full drops the connect, which then waits for minutes: one that
# does not answer within 2 s holds the address too.
first_taken() {
    local rc=0
    timeout 2 bash -c 'exec 3<>/dev/tcp/127.0.0.1/3306' 2>/dev/null || rc=$?
    [ "$rc" = 0 ] || [ "$rc" = 124 ]
}
# The server may be one reused from a start when 127.0.0.1 was taken: say what holds now.
if [ "$TARIFA_TEST_HOST" = 127.0.0.1 ]; then
    echo "demo: leave the host empty and press ТАРИФА 2022"
elif first_taken; then
    echo "demo: 127.0.0.1:3306 is taken, so type the host $TARIFA_TEST_HOST and press ТАРИФА 2022"
else
    echo "demo: type the host $TARIFA_TEST_HOST and press ТАРИФА 2022 (127.0.0.1:3306 was taken when this server started)"
fi
# The password stays in the server's folder (mode 0600): the commands read it from there.
echo "demo: look at the data:  MYSQL_PWD=\"\$(cat $qdir/password)\" mariadb --no-defaults --protocol=TCP -h $TARIFA_TEST_HOST -uroot baza"
echo "demo: stop the server:   TARIFA_TESTDB_DIR=$qdir scripts/testdb.sh stop"

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    echo "demo: no display (DISPLAY is unset); start the tool yourself from a desktop session:"
    echo "      TARIFA_DB_PASSWORD=\"\$(cat $qdir/password)\" $(printf %q "$build/updater/tarifa2022")"
    exit 0
fi
TARIFA_DB_PASSWORD="$TARIFA_TEST_PASSWORD" exec "$build/updater/tarifa2022"
