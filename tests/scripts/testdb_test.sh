#!/usr/bin/env bash
# scripts/testdb.sh against the races of a machine where other servers come and go: two starts
# at once, and an address that another listener takes between the script's check and its
# server's bind, or between its bind and its listen. Every start must end with its caller on
# its own server, or with a clear failure (an exit status and a message, nothing to eval),
# never with another server's address.
#
#   testdb_test.sh <scripts/testdb.sh>
#
# The moment between the check and the bind is reached through a stand-in `mariadbd` first on
# PATH, which does its part and then runs the real server. Whether a caller is on its own
# server is read from the machine, not from the server's answers: the process listening at the
# printed address must run on the printed folder, and the printed password must log in there.
set -uo pipefail
script="$(realpath "$1")"
real_server="$(PATH=/usr/sbin:/usr/bin:$PATH command -v mariadbd)"
work="$(mktemp -d /tmp/tarifa-testdb-test-XXXXXX)"
unset TARIFA_TESTDB_DIR TARIFA_TEST_HOST TARIFA_TEST_PASSWORD TARIFA_TESTDB_HOST
failures=0
user_opt=()
[ "$(id -u)" -eq 0 ] && user_opt=(--user=root)

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cleanup() {
    local dir
    for out in "$work"/*.out; do
        [ -s "$out" ] || continue
        dir="$(value_in "$out" TARIFA_TESTDB_DIR)"
        [ -n "$dir" ] && TARIFA_TESTDB_DIR="$dir" "$script" stop 2>/dev/null &
    done
    for pidfile in "$work"/foreign-*.pid; do
        [ -f "$pidfile" ] && kill "$(cat "$pidfile")" 2>/dev/null
    done
    wait
    [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

# Something listens at host:3306. A listener whose queue is full drops the connect, which then
# waits for minutes: one that does not answer within 2 s is taken too.
port_open() {  # host
    local rc=0
    timeout 2 bash -c 'exec 3<>"/dev/tcp/$0/3306"' "$1" 2>/dev/null || rc=$?
    [ "$rc" = 0 ] || [ "$rc" = 124 ]
}

# One variable of the environment that a start printed, as the caller's eval reads it.
value_in() {  # file name
    (eval "$(grep "^export $2=" "$1")" && printf '%s' "${!2:-}")
}

# The addresses a case pins are its own while it runs, whatever else runs on the machine,
# another user's copy of this test included: a copy uses only an address where nothing listens
# at 3306 and on which it holds a listening socket at claim_port, bound by a small holder
# process. The kernel lets one socket at a time have that address and port, with no file that
# another user could make first, and the claim goes with its holder, which ends when the case
# lets the address go or when this test ends, however it ends.
claim_port=3399
held_pid=""

# pin_address first last: sets pinned to the first 127.0.0.x, x from first to last, that is ours.
# The holder is no child of this shell, so that the cases' waits do not wait for it; it ends
# once this test's process is gone.
pin_address() {
    local x
    pinned=""
    for x in $(seq "$1" "$2"); do
        port_open "127.0.0.$x" && continue
        rm -f "$work/claim"
        (python3 -c '
import os, socket, sys, time
s = socket.socket()
try:
    s.bind((sys.argv[1], int(sys.argv[2])))
    s.listen(1)
except OSError:
    sys.exit(1)
open(sys.argv[4], "w").write("held")
while True:
    try:
        os.kill(int(sys.argv[3]), 0)
    except ProcessLookupError:
        break
    time.sleep(0.2)' "127.0.0.$x" "$claim_port" "$$" "$work/claim" </dev/null >/dev/null 2>&1 &
         echo $! >"$work/claim.pid")
        held_pid="$(cat "$work/claim.pid")"
        for _ in $(seq 1 100); do
            [ -s "$work/claim" ] || ! kill -0 "$held_pid" 2>/dev/null && break
            sleep 0.05
        done
        if [ -s "$work/claim" ] && ! port_open "127.0.0.$x"; then
            pinned="127.0.0.$x"
            return 0
        fi
        release_address
    done
    echo "FAIL: no address from 127.0.0.$1 to 127.0.0.$2 is free to claim at port $claim_port"
    exit 1
}

# Lets the pinned address go (the servers of the case may still listen there until they stop,
# which keeps other copies off it).
release_address() {
    [ -n "$held_pid" ] && kill "$held_pid" 2>/dev/null
    held_pid=""
}

# The stand-in server. WRAPPER_MODE:
#   meet, meet-pinned
#                   each start's first launch waits until two launches have arrived, so both
#                   starts have checked their address before either server binds
#   foreign-server  the first launch starts a MariaDB of someone else's on the address being
#                   bound, one that lets in any password (--skip-grant-tables)
#   foreign-socket  the first launch makes a plain listener take the address
#   foreign-greeter the first launch makes a fake MySQL server take the address, one that asks
#                   every client for its password in plain text and keeps all it is sent, and
#                   runs the real server only 2 s later, as a server slow to reach its bind
#   lost-at-listen, lost-at-listen-pinned
#                   the first launch's server binds but its listen fails with "address in
#                   use", as when another server binds the same address at the same moment
#                   and listens first (strace injects the failure)
mkdir -p "$work/bin"
cat >"$work/bin/mariadbd" <<'WRAPPER'
#!/usr/bin/env bash
bind=""
for a in "$@"; do case "$a" in --bind-address=*) bind="${a#*=}" ;; esac; done
echo "$bind" >>"$WORK/$WRAPPER_MODE.launches"
case "$WRAPPER_MODE" in
    meet|meet-pinned)
        touch "$WORK/$WRAPPER_MODE.$$"
        for _ in $(seq 1 200); do
            [ "$(ls "$WORK" | grep -c "^$WRAPPER_MODE\.[0-9]")" -ge 2 ] && break
            sleep 0.05
        done ;;
    foreign-server|foreign-socket|foreign-greeter)
        if mkdir "$WORK/$WRAPPER_MODE.taken" 2>/dev/null; then
            if [ "$WRAPPER_MODE" = foreign-greeter ]; then
                python3 "$WORK/greeter.py" "$bind" "$WORK/foreign-greeter.bytes" </dev/null >/dev/null 2>&1 &
            elif [ "$WRAPPER_MODE" = foreign-server ]; then
                "$REAL_SERVER" --no-defaults $USER_OPT --datadir="$WORK/foreign/data" \
                    --tmpdir="$WORK/foreign" --socket="$WORK/foreign/sock" --pid-file="$WORK/foreign/pid" \
                    --log-error="$WORK/foreign/error.log" --bind-address="$bind" --port=3306 \
                    --skip-grant-tables --skip-log-bin --innodb-buffer-pool-size=16M </dev/null >/dev/null 2>&1 &
            else
                python3 -c 'import socket, sys, time
s = socket.socket(); s.bind((sys.argv[1], 3306)); s.listen(); time.sleep(120)' "$bind" </dev/null >/dev/null 2>&1 &
            fi
            echo $! >"$WORK/$WRAPPER_MODE.pid"
            for _ in $(seq 1 300); do
                timeout 2 bash -c 'exec 3<>"/dev/tcp/$0/3306"' "$bind" 2>/dev/null && break
                sleep 0.05
            done
            [ "$WRAPPER_MODE" != foreign-greeter ] || sleep 2
        fi ;;
    lost-at-listen*)
        if mkdir "$WORK/$WRAPPER_MODE.taken" 2>/dev/null; then
            exec strace -f -qq -o /dev/null -e trace=listen -e inject=listen:error=EADDRINUSE:when=1 \
                "$REAL_SERVER" "$@"
        fi ;;
esac
exec "$REAL_SERVER" "$@"
WRAPPER
chmod +x "$work/bin/mariadbd"

# The fake server of foreign-greeter: a protocol-10 greeting that names mysql_clear_password
# as its authentication, and an AuthSwitchRequest to it after the client's answer, so that a
# client that sends its password in plain text to such a server sends it here.
cat >"$work/greeter.py" <<'GREETER'
import socket, struct, sys, threading, time
host, record = sys.argv[1], sys.argv[2]
lock = threading.Lock()
LONG_PASSWORD, LONG_FLAG, CONNECT_WITH_DB, PROTOCOL_41 = 0x1, 0x4, 0x8, 0x200
TRANSACTIONS, SECURE_CONNECTION, PLUGIN_AUTH, PLUGIN_AUTH_LENENC = 0x2000, 0x8000, 0x80000, 0x200000
caps = (LONG_PASSWORD | LONG_FLAG | CONNECT_WITH_DB | PROTOCOL_41 | TRANSACTIONS
        | SECURE_CONNECTION | PLUGIN_AUTH | PLUGIN_AUTH_LENENC)
scramble = b"abcdefghijklmnopqrst"

def send(c, seq, body):
    c.sendall(struct.pack("<I", len(body))[:3] + bytes([seq]) + body)

def receive(c, n):
    data = b""
    while len(data) < n:
        chunk = c.recv(n - len(data))
        if not chunk:
            raise EOFError
        with lock, open(record, "ab") as f:
            f.write(chunk)
        data += chunk
    return data

def packet(c):
    head = receive(c, 4)
    return receive(c, int.from_bytes(head[:3], "little"))

def serve(c):
    try:
        send(c, 0, b"\x0a" + b"5.5.5-10.11.6-MariaDB\0" + struct.pack("<I", 7) + scramble[:8] + b"\0"
             + struct.pack("<HBHH", caps & 0xFFFF, 0x21, 2, caps >> 16) + bytes([21]) + bytes(10)
             + scramble[8:] + b"\0" + b"mysql_clear_password\0")
        packet(c)
        send(c, 2, b"\xfe" + b"mysql_clear_password\0" + scramble + b"\0")
        packet(c)
        send(c, 4, b"\xff" + struct.pack("<H", 1045) + b"#28000Access denied")
        while receive(c, 1):
            pass
    except (OSError, EOFError):
        pass
    finally:
        c.close()

# As servers do: the connections of earlier servers there may still be in TIME_WAIT.
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind((host, 3306))
s.listen()
open(record, "ab").close()  # there from the moment it listens
s.settimeout(1)
end = time.time() + 120
while time.time() < end:
    try:
        c, _ = s.accept()
    except socket.timeout:
        continue
    c.settimeout(5)
    threading.Thread(target=serve, args=(c,), daemon=True).start()
GREETER

# start_bg name mode [VAR=value...]: one start in the background, under the stand-in.
start_bg() {
    local name="$1" mode="$2"
    shift 2
    (env PATH="$work/bin:$PATH" WORK="$work" WRAPPER_MODE="$mode" REAL_SERVER="$real_server" \
        USER_OPT="${user_opt[*]}" "$@" "$script" start >"$work/$name.out" 2>"$work/$name.err"
     echo $? >"$work/$name.rc") &
}

# How many processes run on the data of a server folder.
servers_on() {  # folder
    local n=0 cmdline
    for cmdline in /proc/[0-9]*/cmdline; do
        tr '\0' '\n' 2>/dev/null <"$cmdline" | grep -qxF -- "--datadir=$1/data" && n=$((n + 1))
    done
    echo "$n"
}

field() { value_in "$work/$1.out" "$2"; }

# A successful start leaves its caller on its own server: the one process listening at the
# printed address runs on the printed folder's data, and the printed password logs in there.
expect_own_server() {  # name
    local name="$1" host dir pid listeners
    if [ "$(cat "$work/$name.rc")" != 0 ]; then
        fail "$name: start failed: $(cat "$work/$name.err")"
        return
    fi
    host="$(field "$name" TARIFA_TEST_HOST)"
    dir="$(field "$name" TARIFA_TESTDB_DIR)"
    listeners="$(ss -Htlnp "src $host:3306" | grep -o 'pid=[0-9]*' | sort -u)"
    pid="${listeners#pid=}"
    if [ -z "$pid" ] || [ "$(wc -l <<<"$listeners")" != 1 ]; then
        fail "$name: not one process listens at $host:3306 (${listeners:-none})"
        return
    fi
    tr '\0' '\n' <"/proc/$pid/cmdline" | grep -qxF -- "--datadir=$dir/data" ||
        fail "$name: the server at $host:3306 (pid $pid) is not the one of $dir"
    MYSQL_PWD="$(field "$name" TARIFA_TEST_PASSWORD)" mariadb --no-defaults --protocol=TCP -h "$host" -uroot \
        --connect-timeout=5 -e 'SELECT 1' >/dev/null 2>&1 || fail "$name: the printed password does not log in at $host"
    [ "$(stat -c %a "$dir/password")" = 600 ] || fail "$name: $dir/password is not mode 0600"
    [ "$(cat "$dir/password")" = "$(field "$name" TARIFA_TEST_PASSWORD)" ] || fail "$name: the password file differs"
}

# One start under the stand-in whose first address is taken from it at the bind (or the listen)
# ends on its own server at another: sets taken to that first address.
expect_moved_on() {  # mode, how the address went (for the failure)
    start_bg "$1" "$1"
    wait
    taken="$(head -1 "$work/$1.launches")"
    expect_own_server "$1"
    [ "$(field "$1" TARIFA_TEST_HOST)" != "$taken" ] || fail "the start reported $taken, $2"
}

# A failed start says why and gives the caller nothing to eval.
expect_clear_failure() {  # name
    [ "$(cat "$work/$1.rc")" != 0 ] || fail "$1: the start succeeded"
    [ ! -s "$work/$1.out" ] || fail "$1: a failed start printed an environment"
    [ -s "$work/$1.err" ] || fail "$1: a failed start gave no reason"
}

# Someone else's server: a data directory installed ahead, started by the stand-in. Its own
# tmpdir: a bootstrap or server starting on a shared /tmp removes every temporary table there,
# so two installs at once on /tmp break each other.
mkdir -p "$work/foreign"
mariadb-install-db --no-defaults "${user_opt[@]}" --datadir="$work/foreign/data" --tmpdir="$work/foreign" \
    --skip-test-db >"$work/foreign/install.log" 2>&1 ||
    { echo "FAIL: cannot install the foreign server:"; head -30 "$work/foreign/install.log"; exit 1; }

echo "== two starts at once"
start_bg meet-a meet
start_bg meet-b meet
wait
expect_own_server meet-a
expect_own_server meet-b
[ "$(field meet-a TARIFA_TEST_HOST)" != "$(field meet-b TARIFA_TEST_HOST)" ] || fail "both starts report one address"
[ "$(field meet-a TARIFA_TESTDB_DIR)" != "$(field meet-b TARIFA_TESTDB_DIR)" ] || fail "both starts report one folder"
[ "$(field meet-a TARIFA_TEST_PASSWORD)" != "$(field meet-b TARIFA_TEST_PASSWORD)" ] || fail "both starts made one password"
# Other listeners come and go meanwhile, so the first free address each start found may differ.
if [ "$(head -2 "$work/meet.launches" | sort -u | wc -l)" = 1 ]; then
    echo "   both checked $(head -1 "$work/meet.launches") free, one bound it, the other went on"
fi

echo "== two starts at once on one pinned address, both checking it before either binds"
pin_address 100 140
start_bg pin-a meet-pinned TARIFA_TESTDB_HOST="$pinned"
start_bg pin-b meet-pinned TARIFA_TESTDB_HOST="$pinned"
wait
if [ "$(cat "$work/pin-a.rc")" = 0 ]; then winner=pin-a loser=pin-b; else winner=pin-b loser=pin-a; fi
expect_own_server "$winner"
expect_clear_failure "$loser"
[ "$(wc -l <"$work/meet-pinned.launches")" = 2 ] || fail "the pinned starts did not both reach the bind"
release_address

echo "== an address taken at the bind by a server that lets in any password"
expect_moved_on foreign-server "taken by the foreign server"
port_open "$taken" || fail "the foreign server at $taken was not there to be taken for ours"

echo "== an address taken at the bind by a fake server that asks for the password in plain text"
expect_moved_on foreign-greeter "taken by the fake server"
[ -e "$work/foreign-greeter.bytes" ] || fail "the fake server did not take $taken"
# The start's password, the one of its folder, must not be among what the fake server was sent.
# Compared from the file, never written out.
dir="$(field foreign-greeter TARIFA_TESTDB_DIR)"
if [ -s "$dir/password" ] && grep -aqFf "$dir/password" "$work/foreign-greeter.bytes"; then
    fail "the start sent its server's password to the fake server at $taken"
fi

echo "== the same with the address pinned by TARIFA_TESTDB_HOST"
pin_address 141 180
start_bg pinned foreign-socket TARIFA_TESTDB_HOST="$pinned"
wait
expect_clear_failure pinned
grep -q "$pinned:3306 was taken" "$work/pinned.err" || fail "pinned: unclear reason: $(cat "$work/pinned.err")"
release_address

echo "== a pinned address held by a listener whose queue is full, so that a connect to it waits"
pin_address 141 180
# Its own connections fill the queue that listen(0) leaves; the kernel then drops every new SYN.
python3 -c 'import socket, sys, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind((sys.argv[1], 3306)); s.listen(0)
own = []
for _ in range(4):
    c = socket.socket(); c.setblocking(False)
    try: c.connect((sys.argv[1], 3306))
    except BlockingIOError: pass
    own.append(c)
time.sleep(1); open(sys.argv[2], "w").write("full"); time.sleep(120)' "$pinned" "$work/stalled.ready" \
    </dev/null >/dev/null 2>&1 &
echo $! >"$work/foreign-stalled.pid"
for _ in $(seq 1 100); do [ -s "$work/stalled.ready" ] && break; sleep 0.05; done
[ -s "$work/stalled.ready" ] || fail "stalled: the full listener did not take $pinned"
(env TARIFA_TESTDB_HOST="$pinned" timeout 60 "$script" start >"$work/stalled.out" 2>"$work/stalled.err"
 echo $? >"$work/stalled.rc")
if [ "$(cat "$work/stalled.rc")" = 124 ]; then
    fail "stalled: the start still waited on $pinned after 60 s"
else
    expect_clear_failure stalled
    grep -q "$pinned:3306 is taken" "$work/stalled.err" || fail "stalled: unclear reason: $(cat "$work/stalled.err")"
fi
kill "$(cat "$work/foreign-stalled.pid")" 2>/dev/null
release_address

echo "== an address lost at the listen, after the bind, to a server binding it at the same moment"
expect_moved_on lost-at-listen "lost at the listen"

echo "== the same with the address pinned by TARIFA_TESTDB_HOST"
pin_address 141 180
start_bg lost-pinned lost-at-listen-pinned TARIFA_TESTDB_HOST="$pinned"
wait
expect_clear_failure lost-pinned
grep -q "$pinned:3306 was taken" "$work/lost-pinned.err" || fail "lost-pinned: unclear reason: $(cat "$work/lost-pinned.err")"
release_address

echo "== two starts at once on one exported folder share its one server"
shared="$work/shared"
start_bg shared-a none TARIFA_TESTDB_DIR="$shared"
start_bg shared-b none TARIFA_TESTDB_DIR="$shared"
wait
expect_own_server shared-a
expect_own_server shared-b
cmp -s "$work/shared-a.out" "$work/shared-b.out" || fail "the two starts on one folder report different servers"
[ "$(servers_on "$shared")" = 1 ] || fail "$(servers_on "$shared") servers run on the one folder"

echo "== stop, and env or stop without a folder"
dir="$(field meet-a TARIFA_TESTDB_DIR)"
[ "$(servers_on "$dir")" = 1 ] || fail "no server runs on $dir before stop"
TARIFA_TESTDB_DIR="$dir" "$script" stop || fail "stop failed"
[ ! -e "$dir" ] || fail "stop left $dir"
[ "$(servers_on "$dir")" = 0 ] || fail "a server still runs on $dir after stop"
"$script" env >/dev/null 2>"$work/env.err" && fail "env without TARIFA_TESTDB_DIR succeeded"
grep -q TARIFA_TESTDB_DIR "$work/env.err" || fail "env without a folder gives no reason"

if [ "$failures" -eq 0 ]; then echo "testdb: all checks passed"; else echo "testdb: $failures checks failed"; fi
[ "$failures" -eq 0 ]
