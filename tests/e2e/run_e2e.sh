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

# Other X servers may run on this machine: Xvfb takes a free display itself and writes its
# number to the file it is given as descriptor 3, so that this test drives only its own.
displayfile="$(mktemp)"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$displayfile" >/dev/null 2>&1 &
xvfb=$!
tool=""
cleanup() {
    [ -n "$tool" ] && kill "$tool" 2>/dev/null || true
    kill "$xvfb" 2>/dev/null || true
    rm -f "$displayfile"
}
trap cleanup EXIT
for _ in $(seq 1 100); do
    [ -s "$displayfile" ] && break
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.1
done
number="$(head -1 "$displayfile" | tr -dc 0-9)"
if [ -z "$number" ] || ! kill -0 "$xvfb" 2>/dev/null; then
    echo "e2e: FAILED: our own Xvfb did not come up"
    exit 1
fi
export DISPLAY=":$number"
xdpyinfo >/dev/null 2>&1 || { echo "e2e: FAILED: our own Xvfb on $DISPLAY does not answer"; exit 1; }

TARIFA_DB_PASSWORD="$TARIFA_TEST_PASSWORD" "$exe" &
tool=$!

win=""
for _ in $(seq 1 100); do
    win="$(xdotool search --name '^tarifa2022$' 2>/dev/null | head -1 || true)"
    [ -n "$win" ] && xwininfo -id "$win" | grep -q 'Map State: IsViewable' && break
    win=""
    sleep 0.1
done
[ -n "$win" ] || { echo "e2e: the window did not appear"; exit 1; }

info="$(xwininfo -id "$win")"
x="$(awk '/Absolute upper-left X/ {print $4}' <<<"$info")"
y="$(awk '/Absolute upper-left Y/ {print $4}' <<<"$info")"
w="$(awk '/Width:/ {print $2}' <<<"$info")"
h="$(awk '/Height:/ {print $2}' <<<"$info")"
echo "e2e: window at $x,$y size ${w}x${h}"
[ "$x $y $w $h" = "678 410 563 260" ] || { echo "e2e: expected 678,410 563x260"; exit 1; }

if [ -n "$shot" ]; then
    sleep 0.3
    import -window root -crop "${w}x${h}+${x}+${y}" +repage "$shot"
fi

# No window manager runs here: give the window the input focus, then type through XTEST
# (Qt ignores synthetic key events sent to a window).
xdotool windowfocus --sync "$win"
sleep 0.2
if [ "$TARIFA_TEST_HOST" != "127.0.0.1" ]; then
    # The host goes into the edit box; Tab wraps back to the button.
    xdotool key Tab
    xdotool type "$TARIFA_TEST_HOST"
    xdotool key Tab
fi
xdotool key Return

status=0
for _ in $(seq 1 100); do
    if ! kill -0 "$tool" 2>/dev/null; then
        wait "$tool" || status=$?
        tool=""
        break
    fi
    sleep 0.1
done
[ -z "$tool" ] || { echo "e2e: the tool did not close after the press"; exit 1; }
[ "$status" -eq 0 ] || { echo "e2e: exit code $status"; exit 1; }

left="$(admin -e "SELECT COUNT(*) FROM information_schema.tables WHERE table_schema='baza' AND table_name LIKE 'tarifa2022_%'")"
[ "$left" = 0 ] || { echo "e2e: the press did not drop the work table"; exit 1; }
admin -e "DROP DATABASE IF EXISTS baza;"
echo "e2e: passed"
