#!/usr/bin/env bash
# A private MariaDB for the tests and the demo: a data directory of its own, TCP on a loopback
# address at port 3306 (and a socket in its folder), root reachable over TCP with a password
# made for that start.
#
#   scripts/testdb.sh start [server option...]
#                             start (or find running) and print the environment to eval;
#                             the options go to mariadbd (--character-set-server=sjis, ...)
#   scripts/testdb.sh stop    stop the server of TARIFA_TESTDB_DIR and remove that folder
#   scripts/testdb.sh env     print the environment of the server of TARIFA_TESTDB_DIR
#
# The environment: TARIFA_TEST_HOST, TARIFA_TEST_PASSWORD, TARIFA_TESTDB_DIR, each value
# quoted for the shell.
# TARIFA_TESTDB_DIR names the server's folder: a server already running there is reused.
# Without it every start makes a new folder /tmp/tarifa-testdb-XXXXXXXX, so stop and env need
# the TARIFA_TESTDB_DIR that start printed. A named folder must be yours: no symlink, writable
# by nobody else, in an existing folder that nobody else can rename it in (every folder above
# it yours or root's, and writable by others only when sticky, as /tmp); a missing one is made.
# Otherwise the script refuses with one line naming the folder and what is wrong. A folder is
# emptied or removed only when it is empty or carries the mark (.tarifa-testdb) of a start.
# The password is new at every start, kept in the folder's file `password` (mode 0600); an
# exported TARIFA_TEST_PASSWORD is not used.
# TARIFA_TESTDB_HOST picks the loopback address; otherwise the first free one from 127.0.0.1
# that no other start of yours holds (locks in /tmp/tarifa-addr-locks-<uid>), and the next
# one whenever another listener takes the address before the server binds.
# A start reports a server only when the process it started is the one listener there and
# answers as itself on its socket in the folder: the script never sends the password over TCP.
# A throw-away server: commits are not flushed to disk.
set -euo pipefail
umask 077

port=3306
state="${TARIFA_TESTDB_DIR:-}"
mark=.tarifa-testdb
candidates=$(seq -f '127.0.0.%g' 1 99)
max_bind_failures=8
uid="$(id -u)"
user_opt=()
[ "$uid" -eq 0 ] && user_opt=(--user=root)

die() { echo "testdb: $*" >&2; exit 1; }

owner_name() { id -nu "$1" 2>/dev/null || echo "uid $1"; }

# What keeps a folder from being yours alone, in words for a refusal; nothing when it is. A
# symlink is never followed (it could point a wipe anywhere), another user's folder is never
# used, and one that others may write in could hold anything of theirs.
folder_problem() {  # path
    local owner mode
    if [ -L "$1" ]; then echo "is a symlink"; return; fi
    if [ ! -d "$1" ]; then echo "is not a folder"; return; fi
    read -r owner mode < <(stat -c '%u %a' -- "$1")
    if [ "$owner" != "$uid" ]; then echo "is owned by $(owner_name "$owner"), not by you"; return; fi
    if (( 8#$mode & 8#022 )); then echo "is writable by other users (mode $mode)"; fi
}

# Nobody else can rename the folder or put another in its place: every folder above it is the
# caller's or root's, and writable by others only when sticky (as /tmp).
above_problem() {  # canonical folder
    local d="$1" owner mode
    while :; do
        read -r owner mode < <(stat -c '%u %a' -- "$d")
        if [ "$owner" != "$uid" ] && [ "$owner" != 0 ]; then
            echo "$d is owned by $(owner_name "$owner")"; return
        fi
        if (( 8#$mode & 8#022 )) && ! (( 8#$mode & 8#1000 )); then
            echo "$d is writable by other users (mode $mode)"; return
        fi
        [ "$d" != / ] || return 0
        d="$(dirname -- "$d")"
    done
}

# Makes state the checked absolute name of the named folder, made (0700) when missing; refuses
# a folder that is not the caller's alone. The last name is never resolved: a symlink there
# is refused, not followed.
check_state() {
    local parent name why
    name="$(basename -- "$state")"
    parent="$(realpath -e -- "$(dirname -- "$state")" 2>/dev/null)" ||
        die "$(dirname -- "$state") (the folder above $state) does not exist"
    why="$(above_problem "$parent")"
    [ -z "$why" ] || die "$state cannot be used: $why"
    state="${parent%/}/$name"
    [ -e "$state" ] || [ -L "$state" ] || mkdir -m 700 -- "$state" 2>/dev/null || true
    why="$(folder_problem "$state")"
    [ -z "$why" ] || die "$state $why"
}

# A folder that a start of this script prepared. Only you can have put the mark there: the
# folder is yours and nobody else may write in it.
has_mark() { [ -f "$state/$mark" ] && [ ! -L "$state/$mark" ]; }

need_state() {
    [ -n "$state" ] || die "TARIFA_TESTDB_DIR is not set: eval the output of 'scripts/testdb.sh start' first"
}

server_bin() {
    for b in mariadbd mysqld /usr/sbin/mariadbd /usr/sbin/mysqld; do
        command -v "$b" >/dev/null 2>&1 && { command -v "$b"; return; }
    done
    die "no MariaDB server found (install mariadb-server: scripts/setup.sh)"
}

# Something listens at host:port. A listener whose queue is full drops the connect, which then
# waits for minutes: one that does not answer within 2 s is taken too.
port_taken() {  # host
    local rc=0
    timeout 2 bash -c 'exec 3<>"/dev/tcp/$0/$1"' "$1" "$port" 2>/dev/null || rc=$?
    [ "$rc" = 0 ] || [ "$rc" = 124 ]
}

# Starts on one machine (several suites, the multibyte servers of each) would otherwise all
# pick the first free address at once and take it from each other. A start holds the lock of
# the address it tries, on fd 8, until its server answers there or gives the address up;
# other starts pass over it. The folder is the user's own (0700, checked), so nothing in it is
# another user's link or FIFO; starts of different users meet only at the bind, which moves
# on. When the folder is not usable the start says why once and relies on the bind alone.
addr_locks="/tmp/tarifa-addr-locks-$uid"
addr_locks_usable=""
claim_address() {  # host: false while another start holds it
    local lock="$addr_locks/$1" why
    if [ -z "$addr_locks_usable" ]; then
        mkdir -m 700 "$addr_locks" 2>/dev/null || true
        why="$(folder_problem "$addr_locks")"
        addr_locks_usable=yes
        if [ -n "$why" ]; then
            addr_locks_usable=no
            echo "testdb: $addr_locks $why: starting without address locks" >&2
        fi
    fi
    [ "$addr_locks_usable" = yes ] || return 0
    [ -e "$lock" ] || [ -L "$lock" ] || (set -C; : >"$lock") 2>/dev/null || true
    # Only a plain file is opened: anything else is passed over, never waited on.
    [ -f "$lock" ] && [ ! -L "$lock" ] || return 1
    exec 8<"$lock"
    flock -n 8
}
release_address() { exec 8<&-; }

# The folder is locked for the whole of a start or a stop, so that two of them on one folder
# take turns: the second start then finds the first one's server and reuses it.
lock_state() {
    while :; do
        check_state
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

# The password goes only to the server's socket in the folder, which is the user's alone: over
# TCP it would go to whoever listens at the address, another user who took it before our
# server's bind included, and a server asking for it in plain text would have it.
socket_client() {  # client argument...
    MYSQL_PWD="$(cat "$state/password")" mariadb --no-defaults --protocol=SOCKET \
        --socket="$state/mysqld.sock" -uroot --connect-timeout=2 "$@"
}

# The one listener at host:port is the process pid. Read from the kernel, without connecting:
# a listener of another user shows no pid, and any second one shows up as a second line.
listener_is() {  # host pid
    local listeners
    listeners="$(ss -Htlnp "src $1:$port" 2>/dev/null)" || return 1
    [ -n "$listeners" ] && [ "$(wc -l <<<"$listeners")" = 1 ] &&
        [ "$(grep -o 'pid=[0-9]*' <<<"$listeners" | sort -u)" = "pid=$2" ]
}

# The server under the pid pid listens at host and is the one running on this folder's data
# directory: its socket in the folder answers to the folder's password as that server.
answers_as_ours() {  # host pid
    local answer expected
    listener_is "$1" "$2" || return 1
    answer="$(socket_client -N -B -e 'SELECT @@datadir, @@pid_file' 2>/dev/null)" || return 1
    expected="$(realpath "$state/data")/"$'\t'"$state/pid"
    [ "$answer" = "$expected" ] && [ "$(cat "$state/pid" 2>/dev/null)" = "$2" ]
}

running() {
    local pid
    pid="$(server_pid)" && [ -f "$state/host" ] && [ -f "$state/password" ] &&
        answers_as_ours "$(cat "$state/host")" "$pid"
}

# Quoted, so that what the files hold is never run by the caller's eval.
print_env() {
    printf 'export TARIFA_TEST_HOST=%q\n' "$(cat "$state/host")"
    printf 'export TARIFA_TEST_PASSWORD=%q\n' "$(cat "$state/password")"
    printf 'export TARIFA_TESTDB_DIR=%q\n' "$state"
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
    if [ -n "$(ls -A "$state")" ] && ! has_mark; then
        die "$state holds files but not the mark of a start of this script ($mark): name an empty or a test server's folder"
    fi
    kill_server
    find "$state" -mindepth 1 -maxdepth 1 -exec rm -rf {} +
}

prepare() {
    chmod 700 "$state"
    echo "made by scripts/testdb.sh start" >"$state/$mark"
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
    [ -e "$state" ] || [ -L "$state" ] || return 0
    lock_state
    clear_state
    rm -rf "$state"
}

case "${1:-}" in
    start) shift; start "$@" ;;
    stop) stop ;;
    env) need_state
         [ -e "$state" ] || [ -L "$state" ] || die "$state does not exist"
         check_state
         running || die "no server of $state answers"
         print_env ;;
    *) echo "usage: $0 start [server option...] | stop | env" >&2; exit 2 ;;
esac
