#!/usr/bin/env bash
# A private MariaDB for the tests and the demo: temporary data directory, TCP only on a
# loopback address at port 3306, root reachable over TCP with the test password.
#
#   scripts/testdb.sh start [server option...]
#                             start (or find running) and print the environment to eval;
#                             the options go to mariadbd (--character-set-server=sjis, ...)
#   scripts/testdb.sh stop    stop it and remove its data directory
#   scripts/testdb.sh env     print the environment of the running server
#
# The environment: TARIFA_TEST_HOST, TARIFA_TEST_PASSWORD, TARIFA_TESTDB_DIR.
# TARIFA_TESTDB_HOST picks the loopback address; otherwise the first free one from 127.0.0.1.
# A throw-away server: commits are not flushed to disk.
set -euo pipefail

state="${TARIFA_TESTDB_DIR:-/tmp/tarifa-testdb-$(id -u)}"
password="${TARIFA_TEST_PASSWORD:-tarifa-test-only}"
port=3306

die() { echo "testdb: $*" >&2; exit 1; }

server_bin() {
    for b in mariadbd mysqld /usr/sbin/mariadbd /usr/sbin/mysqld; do
        command -v "$b" >/dev/null 2>&1 && { command -v "$b"; return; }
    done
    die "no MariaDB server found (install mariadb-server: scripts/setup.sh)"
}

port_taken() {  # host
    (exec 3<>"/dev/tcp/$1/$port") 2>/dev/null
}

running() {
    [ -f "$state/pid" ] && kill -0 "$(cat "$state/pid")" 2>/dev/null
}

print_env() {
    echo "export TARIFA_TEST_HOST=$(cat "$state/host")"
    echo "export TARIFA_TEST_PASSWORD='$password'"
    echo "export TARIFA_TESTDB_DIR=$state"
}

ping_server() {
    MYSQL_PWD="$password" mariadb --no-defaults --protocol=TCP -h "$1" -P "$port" -uroot \
        --connect-timeout=2 -e 'SELECT 1' >/dev/null 2>&1
}

start() {  # server option...
    if running && ping_server "$(cat "$state/host")"; then
        print_env
        return
    fi
    [ -d "$state" ] && stop_quiet

    local host="${TARIFA_TESTDB_HOST:-}"
    [ -z "$host" ] || ! port_taken "$host" || die "$host:$port is taken"
    [ -n "$host" ] || for candidate in $(seq -f '127.0.0.%g' 1 19); do
        if ! port_taken "$candidate"; then host="$candidate"; break; fi
    done
    [ -n "$host" ] || die "port $port is taken on every loopback address tried"

    mkdir -p "$state/data" "$state/tmp"
    chmod 700 "$state"
    echo "$host" >"$state/host"

    local user_opt=()
    [ "$(id -u)" -eq 0 ] && user_opt=(--user=root)

    mariadb-install-db --no-defaults "${user_opt[@]}" --datadir="$state/data" \
        --auth-root-authentication-method=normal --skip-test-db >"$state/install.log" 2>&1 \
        || { tail -20 "$state/install.log" >&2; die "mariadb-install-db failed"; }

    # The general log is where tests read what a session sent: keep it indexed by session.
    cat >"$state/init.sql" <<SQL
SET GLOBAL general_log=0;
ALTER TABLE mysql.general_log ENGINE=MyISAM;
ALTER TABLE mysql.general_log ADD INDEX (thread_id);
SET GLOBAL general_log=1;
DELETE FROM mysql.global_priv WHERE User='root' AND Host NOT IN ('localhost', '%');
FLUSH PRIVILEGES;
CREATE USER IF NOT EXISTS 'root'@'%' IDENTIFIED BY '$password';
GRANT ALL PRIVILEGES ON *.* TO 'root'@'%' WITH GRANT OPTION;
ALTER USER 'root'@'localhost' IDENTIFIED BY '$password';
FLUSH PRIVILEGES;
SQL
    chmod 600 "$state/init.sql"

    "$(server_bin)" --no-defaults "${user_opt[@]}" \
        --datadir="$state/data" --tmpdir="$state/tmp" \
        --bind-address="$host" --port="$port" --socket="$state/mysqld.sock" \
        --pid-file="$state/pid" --log-error="$state/error.log" \
        --init-file="$state/init.sql" --skip-name-resolve \
        --general-log=1 --log-output=TABLE \
        --max-allowed-packet=64M --innodb-buffer-pool-size=64M \
        --innodb-flush-log-at-trx-commit=0 --innodb-doublewrite=0 --sync-frm=0 \
        --skip-log-bin "$@" >/dev/null 2>&1 &

    for _ in $(seq 1 60); do
        if ping_server "$host"; then
            rm -f "$state/init.sql"
            print_env
            return
        fi
        sleep 0.5
    done
    echo "testdb: the server did not come up on $host:$port; its log:" >&2
    tail -30 "$state/error.log" >&2 || true
    exit 1
}

stop_quiet() {
    if running; then
        local pid
        pid="$(cat "$state/pid")"
        kill "$pid" 2>/dev/null || true
        for _ in $(seq 1 60); do kill -0 "$pid" 2>/dev/null || break; sleep 0.5; done
        kill -9 "$pid" 2>/dev/null || true
    fi
    rm -rf "$state"
}

case "${1:-}" in
    start) shift; start "$@" ;;
    stop) stop_quiet ;;
    env) running || die "not running"; print_env ;;
    *) echo "usage: $0 start|stop|env" >&2; exit 2 ;;
esac
