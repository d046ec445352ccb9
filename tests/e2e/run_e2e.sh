#!/usr/bin/env bash
# The real executable in a real X server: the window appears centred on a 1920x1080 screen,
# key presses start the request against the test server, and the process exits 0.
# Usage: run_e2e.sh <tarifa2022 executable> [screenshot.png]
set -euo pipefail
exe="$1"
shot="${2:-}"
: "${TARIFA_TEST_HOST:?start scripts/testdb.sh first}"

admin() { MYSQL_PWD="$TARIFA_TEST_PASSWORD" mariadb --no-defaults --protocol=TCP -h "$TARIFA_TEST_HOST" -uroot -N -B "$@"; }

# An updated baza and no baza1: the press only probes and drops, then the window closes.
admin -e "DROP DATABASE IF EXISTS baza; DROP DATABASE IF EXISTS baza1; CREATE DATABASE baza;
  CREATE TABLE baza.tarifi (id INT AUTO_INCREMENT PRIMARY KEY, tarifa VARCHAR(10), y2022_1 INT(1) NOT NULL);
  CREATE TABLE baza.tarifa2022_2 (x INT);"

# Every wait below ends as soon as what it waits for is there, or the process it depends on
# (the tool, the X server) has ended; the limit is reached only by one that hangs, far beyond
# any real start or press. A failed wait says what it saw.
limit=180
work="$(mktemp -d)"
xvfb=""
tool=""
declare -A ended=()
cleanup() {
    # Only a process that has not been seen to end: its pid may be another's by now.
    [ -n "$tool" ] && [ -z "${ended[$tool]:-}" ] && kill "$tool" 2>/dev/null || true
    [ -n "$xvfb" ] && [ -z "${ended[$xvfb]:-}" ] && kill "$xvfb" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# state_of pid: sets state to "running" or how the process ended (its status kept in ended,
# since a background process's status can be read only once).
state_of() {
    local pid="$1" rc=0
    if [ -z "${ended[$pid]:-}" ]; then
        if kill -0 "$pid" 2>/dev/null; then
            state="running (pid $pid)"
            return
        fi
        wait "$pid" 2>/dev/null || rc=$?
        ended[$pid]=$rc
    fi
    rc="${ended[$pid]}"
    if [ "$rc" -gt 128 ]; then
        state="ended by signal $((rc - 128)) ($(kill -l $((rc - 128))))"
    else
        state="exited with code $rc"
    fi
}

redact() {
    local line
    while IFS= read -r line || [ -n "$line" ]; do echo "${line//"$TARIFA_TEST_PASSWORD"/<password>}"; done
}

tail_of() {  # file heading
    if [ -s "$1" ]; then
        echo "e2e:   $2:"
        tail -n 40 "$1" | redact | sed 's/^/e2e:     /'
    else
        echo "e2e:   $2: (empty)"
    fi
}

# What the test saw: the tool, the X server, the windows.
report() {
    if [ -n "$tool" ]; then
        state_of "$tool"
        echo "e2e:   the tool: $state"
        tail_of "$work/tool.err" "its stderr"
        tail_of "$work/tool.out" "its stdout"
    fi
    state_of "$xvfb"
    local x="$state"
    if [ -n "${DISPLAY:-}" ] && [ -z "${ended[$xvfb]:-}" ]; then
        if xdpyinfo >/dev/null 2>&1; then x+=", answering"; else x+=", refusing connections"; fi
    fi
    echo "e2e:   the X server ${DISPLAY:-(no display yet)}: $x"
    tail_of "$work/xvfb.err" "Xvfb's stderr"
    if [ -n "${DISPLAY:-}" ] && [ -z "${ended[$xvfb]:-}" ]; then
        local windows
        windows="$(xwininfo -root -children 2>&1 | sed -n 's/^ *\(0x[0-9a-f]* .*\)/e2e:     \1/p')"
        if [ -n "$windows" ]; then
            printf 'e2e:   top-level windows:\n%s\n' "$windows"
        else
            echo "e2e:   top-level windows: none"
        fi
        echo "e2e:   on screen and named tarifa2022:" \
            "$(xdotool search --onlyvisible --name '^tarifa2022$' 2>/dev/null | tr '\n' ' ')"
    fi
}

fail() {
    echo "e2e: FAILED: $*"
    report
    exit 1
}

# wait_for what command...: until the command succeeds; fails once the tool (when started) or
# the X server has ended without it, or at the limit.
wait_for() {
    local what="$1" deadline=$((SECONDS + limit))
    shift
    until "$@"; do
        if { [ -n "$tool" ] && ! kill -0 "$tool" 2>/dev/null; } || ! kill -0 "$xvfb" 2>/dev/null ||
            [ "$SECONDS" -ge "$deadline" ]; then
            "$@" && return 0
            fail "waited for $what"
        fi
        sleep 0.1
    done
}

send() { xdotool "$@" || fail "xdotool $* failed"; }

# Other X servers may run on this machine: Xvfb takes a free display itself and writes its
# number to the file it is given as descriptor 3, so that this test drives only its own. No
# reset when its last client goes: a reset closes every connection still in its setup, so a
# probe of ours ending just as the tool connects would make the tool abort.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$work/display" >/dev/null 2>"$work/xvfb.err" &
xvfb=$!
wait_for "our own Xvfb to come up" test -s "$work/display"
number="$(head -1 "$work/display" | tr -dc 0-9)"
[ -n "$number" ] || fail "our own Xvfb wrote no display number"
export DISPLAY=":$number"
xdpyinfo >/dev/null 2>&1 || fail "our own Xvfb on $DISPLAY does not answer"

# On that X server whatever platform the caller's environment names (QT_QPA_PLATFORM=offscreen
# would leave the tool running with no window).
QT_QPA_PLATFORM=xcb TARIFA_DB_PASSWORD="$TARIFA_TEST_PASSWORD" "$exe" >"$work/tool.out" 2>"$work/tool.err" &
tool=$!

# On screen: Qt's client leader window has the same name and is never mapped.
window_viewable() {
    win="$(xdotool search --onlyvisible --name '^tarifa2022$' 2>/dev/null | head -1 || true)"
    [ -n "$win" ]
}
win=""
wait_for "the window" window_viewable

info="$(xwininfo -id "$win")"
x="$(awk '/Absolute upper-left X/ {print $4}' <<<"$info")"
y="$(awk '/Absolute upper-left Y/ {print $4}' <<<"$info")"
w="$(awk '/Width:/ {print $2}' <<<"$info")"
h="$(awk '/Height:/ {print $2}' <<<"$info")"
echo "e2e: window at $x,$y size ${w}x${h}"
[ "$x $y $w $h" = "678 410 563 260" ] || fail "expected 678,410 563x260"

if [ -n "$shot" ]; then
    sleep 0.3
    import -window root -crop "${w}x${h}+${x}+${y}" +repage "$shot"
fi

# No window manager runs here: give the window the input focus, then type through XTEST
# (Qt ignores synthetic key events sent to a window).
focused() {
    xdotool windowfocus "$win" 2>/dev/null
    [ "$(xdotool getwindowfocus 2>/dev/null)" = "$win" ]
}
wait_for "the input focus on the window" focused
sleep 0.2
if [ "$TARIFA_TEST_HOST" != "127.0.0.1" ]; then
    # The host goes into the edit box; Tab wraps back to the button.
    send key Tab
    send type "$TARIFA_TEST_HOST"
    send key Tab
fi
send key Return

tool_ended() { ! kill -0 "$tool" 2>/dev/null; }
wait_for "the tool to close after the press" tool_ended
state_of "$tool"
[ "${ended[$tool]}" -eq 0 ] || fail "the tool $state"

left="$(admin -e "SELECT COUNT(*) FROM information_schema.tables WHERE table_schema='baza' AND table_name LIKE 'tarifa2022_%'")"
[ "$left" = 0 ] || { echo "e2e: the press did not drop the work table"; exit 1; }
admin -e "DROP DATABASE IF EXISTS baza;"
echo "e2e: passed"
