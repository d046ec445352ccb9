#!/usr/bin/env bash
# Sets everything up and runs the tool against a local demo server holding sample `baza` and
# `baza1` databases, loaded afresh on every run. Builds only the tool.
#
# TARIFA_DEMO_DIR names the demo server's folder (/tmp/tarifa-demo-<uid>): a server running
# there is reused, so running the demo again only reloads the sample data.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
build="${BUILD_DIR:-$here/build}"

scripts/setup.sh
scripts/build.sh tarifa2022

export TARIFA_TESTDB_DIR="${TARIFA_DEMO_DIR:-/tmp/tarifa-demo-$(id -u)}"
server_env="$(scripts/testdb.sh start)"
eval "$server_env"
dir="$TARIFA_TESTDB_DIR"
# Holding the folder's lock: a second demo run waits instead of dropping the databases that
# this one is filling.
python3 scripts/demo_data.py |
    MYSQL_PWD="$TARIFA_TEST_PASSWORD" flock "$dir" \
        mariadb --no-defaults --protocol=TCP -h "$TARIFA_TEST_HOST" -uroot

echo "demo: server ready on $TARIFA_TEST_HOST with fresh sample data in baza and baza1"
if [ "$TARIFA_TEST_HOST" = 127.0.0.1 ]; then
    echo "demo: leave the host empty and press ТАРИФА 2022"
else
    echo "demo: 127.0.0.1:3306 is taken, so type the host $TARIFA_TEST_HOST and press ТАРИФА 2022"
fi
# The password stays in the server's folder (mode 0600): the commands read it from there.
echo "demo: look at the data:  MYSQL_PWD=\"\$(cat $dir/password)\" mariadb --no-defaults --protocol=TCP -h $TARIFA_TEST_HOST -uroot baza"
echo "demo: stop the server:   TARIFA_TESTDB_DIR=$dir scripts/testdb.sh stop"

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    echo "demo: no display (DISPLAY is unset); start the tool yourself from a desktop session:"
    echo "      TARIFA_DB_PASSWORD=\"\$(cat $dir/password)\" $build/updater/tarifa2022"
    exit 0
fi
TARIFA_DB_PASSWORD="$TARIFA_TEST_PASSWORD" exec "$build/updater/tarifa2022"
