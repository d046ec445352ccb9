#!/usr/bin/env bash
# A private MariaDB for the tests and the demo: a data directory of its own, TCP only on a
# loopback address at port 3306, root reachable over TCP with a password made for that start.
#
#   scripts/testdb.sh start [server option...]
#                             start (or find running) and print the environment to eval;
#                             the options go to mariadbd (--character-set-server=sjis, ...)
#   scripts/testdb.sh stop    stop the server of TARIFA_TESTDB_DIR and remove that folder
#   scripts/testdb.sh env     print the environment of the server of TARIFA_TESTDB_DIR
#
# The environment: TARIFA_TEST_HOST, TARIFA_TEST_PASSWORD, TARIFA_TESTDB_DIR.
# TARIFA_TESTDB_DIR names the server's folder: a server already running there is reused.
# Without it every start makes a new folder /tmp/tarifa-testdb-XXXXXXXX, so stop and env need
# the TARIFA_TESTDB_DIR that start printed. The password is new at every start, kept in the
# folder's file `password` (mode 0600); an exported TARIFA_TEST_PASSWORD is not used.
# TARIFA_TESTDB_HOST picks the loopback address; otherwise the first free one from 127.0.0.1
# that no other start of this script holds, and the next one whenever another listener takes
# the address before the server binds.
# A start reports a server only when the process it started answers there as itself.
# A throw-away server: commits are not flushed to disk.
set -euo pipefail
umask 077

port=3306
state="${TARIFA_TESTDB_DIR:-}"
candidates=$(seq -f '127.0.0.%g' 1 99)
max_bind_failures=8
user_opt=()
[ "$(id -u)" -eq 0 ] && user_opt=(--user=root)

die() { echo "testdb: $*" >&2; exit 1; }

need_state() {
    [ -n "$state" ] || die "TARIFA_TESTDB_DIR is not set: eval the output of 'scripts/testdb.sh start' first"
}

server_bin() {
    for b in mariadbd mysqld /usr/sbin/mariadbd /usr/sbin/mysqld; do
        command -v "$b" >/dev/null 2>&1 && { command -v "$b"; return; }
    done
    die "no MariaDB server found (install mariadb-server: scripts/setup.sh)"
}

port_taken() {  # host
    (exec 3<>"/dev/tcp/$1/$port") 2>/dev/null
}

# Starts on one machine (several suites, the multibyte servers of each) would otherwise all
# pick the first free address at once and take it from each other. A start holds the lock of
# the address it tries, on fd 8, until its server answers there or gives the address up;
# other starts pass over it. The folder is the machine's, shared by every user.
addr_locks=/tmp/tarifa-addr-locks
claim_address() {  # host: false while another start holds it
    local lock="$addr_locks/$1"
    mkdir -p -m 1777 "$addr_locks" 2>/dev/null || true
    # Readable by all and opened read-only, as flock needs no more: another user's lock file
    # in the sticky folder cannot be opened for writing.
    [ -e "$lock" ] || (umask 0; : >>"$lock") 2>/dev/null || true
    { exec 8<"$lock"; } 2>/dev/null || return 0  # no lock to be had: the bind alone decides
    flock -n 8
}
release_address() { exec 8<&-; }

# The folder is locked for the whole of a start or a stop, so that two of them on one folder
# take turns: the second start then finds the first one's server and reuses it.
lock_state() {
    while :; do
        mkdir -p "$state"
        exec 9<"$state"
        flock -w 300 9 || die "$state stayed locked by another start or stop"
        # A stop may have removed the folder while we waited: lock the one that is there now.
        [ "$state" -ef /dev/fd/9 ] && return
        exec 9<&-
    done
}

# The pid of the folder's server: only a live process that runs on this data directory, so a
# pid left behind and reused by another process is never taken for it.
server_pid() {
    local pid
    pid="$(cat "$state/pid" 2>/dev/null)" || return 1
    [[ "$pid" =~ ^[0-9]+$ ]] || return 1
    tr '\0' '\n' 2>/dev/null <"/proc/$pid/cmdline" | grep -qxF -- "--datadir=$state/data" || return 1
    echo "$pid"
}

client() {  # host, client argument...
    local host="$1"
    shift
    MYSQL_PWD="$(cat "$state/password")" mariadb --no-defaults --protocol=TCP -h "$host" -P "$port" \
        -uroot --connect-timeout=2 "$@"
}

# The server that answers at host with this folder's password is the one running on this
# folder's data directory under the pid pid.
answers_as_ours() {  # host pid
    local answer expected
    answer="$(client "$1" -N -B -e 'SELECT @@datadir, @@pid_file' 2>/dev/null)" || return 1
    expected="$(realpath "$state/data")/"$'\t'"$state/pid"
    [ "$answer" = "$expected" ] && [ "$(cat "$state/pid" 2>/dev/null)" = "$2" ]
}

running() {
    local pid
    pid="$(server_pid)" && [ -f "$state/host" ] && [ -f "$state/password" ] &&
        answers_as_ours "$(cat "$state/host")" "$pid"
}

print_env() {
    echo "export TARIFA_TEST_HOST=$(cat "$state/host")"
    echo "export TARIFA_TEST_PASSWORD='$(cat "$state/password")'"
    echo "export TARIFA_TESTDB_DIR=$state"
}

kill_server() {
    local pid
    pid="$(server_pid)" || return 0
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 120); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.25; done
    kill -9 "$pid" 2>/dev/null || true
}

# Empties the locked folder (the folder itself stays: it carries the lock).
clear_state() {
    if [ -n "$(ls -A "$state")" ] && [ ! -e "$state/.tarifa-testdb" ] && [ ! -d "$state/data" ]; then
        die "$state holds files of something else; name an empty or a test server's folder"
    fi
    kill_server
    find "$state" -mindepth 1 -maxdepth 1 -exec rm -rf {} +
}

prepare() {
    chmod 700 "$state"
    : >"$state/.tarifa-testdb"
    mkdir "$state/data" "$state/tmp"
    head -c 24 /dev/urandom | base64 | tr -d '/+=\n' >"$state/password"
    chmod 600 "$state/password"

    # Its own tmpdir too: the bootstrap's temporary tables stay out of a shared /tmp.
    mariadb-install-db --no-defaults "${user_opt[@]}" --datadir="$state/data" --tmpdir="$state/tmp" \
        --auth-root-authentication-method=normal --skip-test-db >"$state/install.log" 2>&1 \
        || { tail -20 "$state/install.log" >&2; die "mariadb-install-db failed"; }

    # The general log is where tests read what a session sent: keep it indexed by session.
    # Safe to run again when a start is retried on another address.
    local password
    password="$(cat "$state/password")"
    cat >"$state/init.sql" <<SQL
SET GLOBAL general_log=0;
ALTER TABLE mysql.general_log ENGINE=MyISAM;
ALTER TABLE mysql.general_log ADD INDEX IF NOT EXISTS thread_id (thread_id);
SET GLOBAL general_log=1;
DELETE FROM mysql.global_priv WHERE User='root' AND Host NOT IN ('localhost', '%');
FLUSH PRIVILEGES;
CREATE USER IF NOT EXISTS 'root'@'%' IDENTIFIED BY '$password';
ALTER USER 'root'@'%' IDENTIFIED BY '$password';
GRANT ALL PRIVILEGES ON *.* TO 'root'@'%' WITH GRANT OPTION;
ALTER USER 'root'@'localhost' IDENTIFIED BY '$password';
FLUSH PRIVILEGES;
SQL
}

# Starts the server on host and waits until it answers as itself. Returns 2 when another
# listener held the address at the bind, 1 on any other failure (reported).
launch() {  # host, server option...
    local host="$1"
    shift
    : >"$state/error.log"
    rm -f "$state/pid"
    "$server" --no-defaults "${user_opt[@]}" \
        --datadir="$state/data" --tmpdir="$state/tmp" \
        --bind-address="$host" --port="$port" --socket="$state/mysqld.sock" \
        --pid-file="$state/pid" --log-error="$state/error.log" \
        --init-file="$state/init.sql" --skip-name-resolve \
        --general-log=1 --log-output=TABLE \
        --max-allowed-packet=64M --innodb-buffer-pool-size=64M \
        --innodb-flush-log-at-trx-commit=0 --innodb-doublewrite=0 --sync-frm=0 \
        --skip-log-bin "$@" </dev/null >/dev/null 2>&1 8<&- 9<&- &
    local pid=$!

    for _ in $(seq 1 300); do
        if ! kill -0 "$pid" 2>/dev/null; then
            wait "$pid" 2>/dev/null || true
            # Another listener got the address: at the bind, or at the listen right after it
            # when another server (binding with SO_REUSEADDR, as ours does) bound it at the
            # same moment and listened first.
            grep -qE 'Bind on TCP/IP port|listen\(\) on TCP/IP port: Address already in use' "$state/error.log" &&
                return 2
            echo "testdb: the server stopped while starting on $host:$port; its log:" >&2
            tail -30 "$state/error.log" >&2 || true
            return 1
        fi
        if answers_as_ours "$host" "$pid"; then
            echo "$host" >"$state/host"
            return 0
        fi
        sleep 0.2
    done
    echo "testdb: the server did not answer as itself on $host:$port in 60 s; its log:" >&2
    tail -30 "$state/error.log" >&2 || true
    kill -9 "$pid" 2>/dev/null || true
    return 1
}

start() {  # server option...
    if [ -z "$state" ]; then
        state="$(mktemp -d /tmp/tarifa-testdb-XXXXXXXX)"
        # A folder made for this start goes again when the start fails.
        trap 'kill_server; rm -rf "$state"' EXIT
    else
        state="$(realpath -m "$state")"
    fi
    lock_state
    if running; then
        print_env
        return
    fi
    server="$(server_bin)"
    clear_state
    prepare

    local host rc failures=0 tried=" "
    while :; do
        host="${TARIFA_TESTDB_HOST:-}"
        if [ -n "$host" ]; then
            ! port_taken "$host" || die "$host:$port is taken"
        else
            for candidate in $candidates; do
                [[ "$tried" == *" $candidate "* ]] && continue
                if ! port_taken "$candidate" && claim_address "$candidate"; then host="$candidate"; break; fi
                release_address
            done
            [ -n "$host" ] || die "port $port is taken on every loopback address tried"
        fi
        rc=0
        launch "$host" "$@" || rc=$?
        release_address
        case "$rc" in
            0) break ;;
            2) [ -z "${TARIFA_TESTDB_HOST:-}" ] || die "$host:$port was taken by another listener as the server started"
               failures=$((failures + 1))
               [ "$failures" -lt "$max_bind_failures" ] \
                   || die "other listeners took $failures addresses in turn as the server started"
               tried+="$host " ;;
            *) kill_server; exit 1 ;;
        esac
    done
    rm -f "$state/init.sql"
    trap - EXIT
    print_env
}

stop() {
    need_state
    [ -d "$state" ] || return 0
    state="$(realpath "$state")"
    lock_state
    clear_state
    rm -rf "$state"
}

case "${1:-}" in
    start) shift; start "$@" ;;
    stop) stop ;;
    env) need_state; state="$(realpath -m "$state")"; running || die "no server of $state answers"; print_env ;;
    *) echo "usage: $0 start [server option...] | stop | env" >&2; exit 2 ;;
esac
