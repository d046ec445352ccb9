#!/usr/bin/env bash
# The test server script and the demo on a machine that other users share: nothing that
# another local user can make, link or fill first makes them run a command, wipe or write
# anything of yours, hang, or use a server you did not start. Where a script must refuse, it
# says so in one line naming the path and ends with a non-zero code.
#
#   shared_machine_test.sh <scripts folder>
#
# The other user is `nobody`: files are given to it with chown. That needs root, and so does
# the private /tmp (a mount namespace) in which the lock cases plant things at the scripts'
# real paths without touching the machine's own /tmp; without root those cases are skipped.
set -uo pipefail
scripts="$(realpath "$1")"
work="$(mktemp -d /tmp/tarifa-shared-test-XXXXXX)"
unset TARIFA_TESTDB_DIR TARIFA_TEST_HOST TARIFA_TEST_PASSWORD TARIFA_TESTDB_HOST TARIFA_DEMO_DIR
failures=0
root=0
[ "$(id -u)" -eq 0 ] && root=1

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
skip() { echo "SKIP: $*"; }

# One variable of the environment that a start printed, as the caller's eval reads it.
value_in() {  # file name
    (eval "$(grep "^export $2=" "$1")" && printf '%s' "${!2:-}")
}

started=()  # folders of servers to stop at the end
cleanup() {
    local dir mark
    # Also the servers of a run that failed before it said where: every marked folder here.
    for mark in $(find "$work" -name .tarifa-testdb 2>/dev/null); do started+=("$(dirname "$mark")"); done
    for dir in "${started[@]}"; do
        [ -d "$dir" ] && TARIFA_TESTDB_DIR="$dir" "$scripts/testdb.sh" stop >/dev/null 2>&1
    done
    [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

# run name command...: its output, errors and exit code in $work/name.{out,err,rc}.
run() {
    local name="$1"
    shift
    timeout 120 "$@" >"$work/$name.out" 2>"$work/$name.err"
    echo $? >"$work/$name.rc"
    local dir
    dir="$(value_in "$work/$name.out" TARIFA_TESTDB_DIR 2>/dev/null)"
    [ -n "$dir" ] && started+=("$dir")
}

# A refusal: a non-zero code, nothing to eval, and one line that names the path and says what
# is wrong with it (its words: a pattern).
expect_refusal() {  # name path words
    local name="$1" path="$2" words="$3"
    [ "$(cat "$work/$name.rc")" != 0 ] || { fail "$name: the script went on with $path"; return; }
    [ ! -s "$work/$name.out" ] || fail "$name: a refusal printed an environment"
    [ "$(wc -l <"$work/$name.err")" = 1 ] || fail "$name: not one line of reason: $(head -5 "$work/$name.err")"
    grep -qF -- "$path" "$work/$name.err" && grep -qE -- "$words" "$work/$name.err" ||
        fail "$name: the reason does not name $path and what is wrong: $(cat "$work/$name.err")"
}

echo "== what a server's files hold is never run by the caller's eval"
evil="$work/evil"
run evil-start env TARIFA_TESTDB_DIR="$evil" "$scripts/testdb.sh" start
if [ "$(cat "$work/evil-start.rc")" != 0 ]; then
    fail "cannot start a server in $evil: $(cat "$work/evil-start.err")"
else
    # The server's password made into one that ends a quoted word and runs a command.
    host="$(value_in "$work/evil-start.out" TARIFA_TEST_HOST)"
    code="x'; touch $work/eval-ran; : '"
    sql="ALTER USER 'root'@'%' IDENTIFIED BY \"$code\"; ALTER USER 'root'@'localhost' IDENTIFIED BY \"$code\";"
    MYSQL_PWD="$(cat "$evil/password")" mariadb --no-defaults --protocol=TCP -h "$host" -uroot -e "$sql" ||
        fail "cannot change the password of the server in $evil"
    printf '%s\n' "$code" >"$evil/password"
    for command in env start; do
        run "evil-$command-again" env TARIFA_TESTDB_DIR="$evil" "$scripts/testdb.sh" "$command"
        [ "$(cat "$work/evil-$command-again.rc")" = 0 ] ||
            { fail "$command on $evil: $(cat "$work/evil-$command-again.err")"; continue; }
        (eval "$(cat "$work/evil-$command-again.out")") >/dev/null 2>&1
        [ ! -e "$work/eval-ran" ] || fail "evaluating what $command printed ran a command from $evil/password"
        rm -f "$work/eval-ran"
        [ "$(value_in "$work/evil-$command-again.out" TARIFA_TEST_PASSWORD 2>/dev/null)" = "$code" ] ||
            fail "evaluating what $command printed does not give the password file's text"
    done
fi

echo "== a named folder that is not yours alone is refused and left as it was"
# Your folders hold what a wipe would take: a file of yours and a data/ subfolder. Another
# user's is empty, as one made first for you to use.
victim="$work/victim"
mkdir -p "$victim/data" && echo kept >"$victim/notes.txt"
ln -s "$victim" "$work/link"
mkdir -p "$work/unmarked/data" && echo kept >"$work/unmarked/notes.txt"
mkdir -p "$work/open/data" && echo kept >"$work/open/notes.txt" && chmod 777 "$work/open"
cases=(  # name folder the reason's words [root: given to nobody first]
    "symlink|$work/link|symlink|"
    "unmarked|$work/unmarked|mark|"
    "open|$work/open|writable|"
    "others|$work/others|owned by|nobody:$work/others"
    "others-above|$work/nobodys/mine|owned by|nobody:$work/nobodys"
)
for row in "${cases[@]}"; do
    IFS='|' read -r name folder words given <<<"$row"
    if [ -n "$given" ]; then
        if [ "$root" = 0 ]; then skip "$name: no other user's folder can be made without root"; continue; fi
        mkdir -p "$folder" && chown nobody: "${given#nobody:}"
    fi
    target="$(realpath "$folder")"
    before="$(ls -A "$target")"
    for command in start stop; do
        run "$name-$command" env TARIFA_TESTDB_DIR="$folder" "$scripts/testdb.sh" "$command"
        expect_refusal "$name-$command" "$folder" "$words"
        [ -n "$given" ] || [ "$(cat "$target/notes.txt" 2>/dev/null)" = kept ] || fail "$name: $command took $target/notes.txt"
        [ "$(ls -A "$target" 2>&1)" = "$before" ] || fail "$name: $command changed $target: $(ls -A "$target" 2>&1)"
    done
done

echo "== the demo's folder is one that no other user can make first, and a second run reuses its server"
# The demo's own scripts, with setup and build stood in for: the tool is built already and
# without a display the demo stops after loading the data.
tree="$work/tree"
mkdir -p "$tree/scripts" "$tree/updater" "$work/home"
cp "$scripts/demo.sh" "$scripts/testdb.sh" "$scripts/demo_data.py" "$tree/scripts/"
cp "$scripts/../updater/builtin_rows.cpp" "$tree/updater/"  # the sample data's source
printf '#!/bin/sh\nexit 0\n' >"$tree/scripts/setup.sh"
cp "$tree/scripts/setup.sh" "$tree/scripts/build.sh"
chmod +x "$tree/scripts/"*.sh
demo() {  # name
    run "$1" env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_STATE_HOME -u XDG_RUNTIME_DIR HOME="$work/home" \
        BUILD_DIR="$work/build" "$tree/scripts/demo.sh"
    sed -n 's/.*stop the server: *TARIFA_TESTDB_DIR=\(.*\) scripts\/testdb.sh stop$/\1/p' "$work/$1.out" >"$work/$1.dir"
    [ -s "$work/$1.dir" ] && started+=("$(eval "printf %s $(cat "$work/$1.dir")")")
}
demo demo-first
if [ "$(cat "$work/demo-first.rc")" != 0 ] || [ ! -s "$work/demo-first.dir" ]; then
    fail "the demo did not start: $(tail -5 "$work/demo-first.err")"
else
    dir="${started[-1]}"
    above="$(dirname "$dir")"
    [ "$(stat -c %u "$dir")" = "$(id -u)" ] || fail "the demo's folder $dir is not yours"
    [ "$(stat -c %u "$above")" = "$(id -u)" ] && ! (( 8#$(stat -c %a "$above") & 8#022 )) ||
        fail "another user could make the demo's folder $dir first: $above is $(stat -c 'owned by %U, mode %a' "$above")"
    pid="$(cat "$dir/pid")"
    demo demo-again
    [ "$(cat "$work/demo-again.rc")" = 0 ] || fail "the second demo run failed: $(tail -5 "$work/demo-again.err")"
    cmp -s "$work/demo-first.dir" "$work/demo-again.dir" || fail "the second demo run used another folder"
    [ "$(cat "$dir/pid" 2>/dev/null)" = "$pid" ] || fail "the second demo run did not reuse the server of $dir"
fi

# The address locks, at the scripts' real paths in a private /tmp: the folders (the one every
# user shared, and the one of each user) made first by nobody and filled with links to a
# folder of root's or with FIFOs, or made links to a folder of root's. A start must neither
# write there nor wait, must say that it runs without the locks, and must end on its server.
echo "== lock folders that another user made first, filled or linked"
if [ "$root" = 0 ]; then
    skip "address locks: planting another user's lock folder at its real path needs root (chown, a private /tmp)"
elif ! unshare -m --propagation private true 2>/dev/null; then
    skip "address locks: no private /tmp can be had here (unshare -m failed)"
else
    private="$work/private-tmp"
    mkdir -p "$private/bin" && chmod 1777 "$private"
    cp "$scripts/testdb.sh" "$private/bin/"
    cat >"$private/bin/locks.sh" <<'LOCKS'
#!/usr/bin/env bash
# Runs in the private /tmp: one start per way of planting, each stopped again.
set -uo pipefail
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
folders=(/tmp/tarifa-addr-locks "/tmp/tarifa-addr-locks-$(id -u)")
for way in links fifos linked-folders; do
    rm -rf "${folders[@]}" /tmp/roots
    mkdir -m 755 /tmp/roots
    for f in "${folders[@]}"; do
        if [ "$way" = linked-folders ]; then
            ln -s /tmp/roots "$f" && chown -h nobody: "$f"
            continue
        fi
        mkdir -m 1777 "$f" && chown nobody: "$f"
        for x in $(seq 1 99); do
            if [ "$way" = links ]; then ln -s "/tmp/roots/made-$x" "$f/127.0.0.$x"; else mkfifo -m 666 "$f/127.0.0.$x"; fi
            chown -h nobody: "$f/127.0.0.$x"
        done
    done
    timeout 90 /tmp/bin/testdb.sh start >"/tmp/$way.out" 2>"/tmp/$way.err"
    rc=$?
    [ "$rc" != 124 ] || fail "$way: the start still waited after 90 s"
    [ -z "$(ls -A /tmp/roots)" ] || fail "$way: the start wrote into root's folder: $(ls -l /tmp/roots | tail -n +2 | head -3)"
    grep -q 'tarifa-addr-locks' "/tmp/$way.err" || fail "$way: the start did not say that it ran without its locks"
    if [ "$rc" = 0 ]; then
        (eval "$(cat "/tmp/$way.out")"
         datadir="$(MYSQL_PWD="$TARIFA_TEST_PASSWORD" mariadb --no-defaults --protocol=TCP -h "$TARIFA_TEST_HOST" \
             -uroot -N -B -e 'SELECT @@datadir')"
         [ "$datadir" = "$TARIFA_TESTDB_DIR/data/" ] || echo "FAIL: $way: the start's server is not the one at $TARIFA_TEST_HOST"
         /tmp/bin/testdb.sh stop)
    elif [ "$rc" != 124 ]; then
        fail "$way: the start failed: $(cat "/tmp/$way.err")"
    fi
done
exit "$failures"
LOCKS
    unshare -m --propagation private bash -c 'mount --bind "$1" /tmp && exec bash /tmp/bin/locks.sh' \
        locks "$private" >"$work/locks.log" 2>&1
    rc=$?
    cat "$work/locks.log"
    # Its own FAIL lines count one each; anything else that stopped it counts once.
    n="$(grep -c '^FAIL' "$work/locks.log")"
    failures=$((failures + n))
    [ "$rc" = 0 ] || [ "$n" -gt 0 ] || fail "the lock cases stopped with $rc"
fi

if [ "$failures" -eq 0 ]; then echo "shared machine: all checks passed"; else echo "shared machine: $failures checks failed"; fi
[ "$failures" -eq 0 ]
