#!/usr/bin/env bash
# Sets everything up and runs the tool against a local demo server holding sample
# `baza` and `baza1` databases.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"

scripts/setup.sh
scripts/build.sh

export TARIFA_TESTDB_DIR="${TARIFA_DEMO_DIR:-/tmp/tarifa-demo-$(id -u)}"
eval "$(scripts/testdb.sh start)"
python3 scripts/demo_data.py |
    MYSQL_PWD="$TARIFA_TEST_PASSWORD" mariadb --no-defaults --protocol=TCP -h "$TARIFA_TEST_HOST" -uroot

if [ "$TARIFA_TEST_HOST" = 127.0.0.1 ]; then
    echo "demo: server ready; leave the host empty and press ТАРИФА 2022"
else
    echo "demo: server ready; 127.0.0.1:3306 is taken, so type the host $TARIFA_TEST_HOST and press ТАРИФА 2022"
fi
echo "demo: stop the demo server afterwards with: TARIFA_TESTDB_DIR=$TARIFA_TESTDB_DIR scripts/testdb.sh stop"

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    echo "demo: no display (DISPLAY is unset); start the tool yourself from a desktop session:"
    echo "      eval \"\$(TARIFA_TESTDB_DIR=$TARIFA_TESTDB_DIR scripts/testdb.sh env)\""
    echo "      TARIFA_DB_PASSWORD=\"\$TARIFA_TEST_PASSWORD\" build/updater/tarifa2022"
    exit 0
fi
TARIFA_DB_PASSWORD="$TARIFA_TEST_PASSWORD" exec build/updater/tarifa2022
