# A private X server for the test scripts, sourced by them.
#
# start_xvfb WIDTHxHEIGHT: starts Xvfb on a free display, sets xvfb_pid and
# exports DISPLAY. Needs $work (a directory of the test's own) and lib.sh.
# Servers that pick their display at the same time can take each other's
# socket, so they start one at a time on this machine. -noreset: the server
# would otherwise reset whenever its last client leaves, and a program
# connecting then would fail.
start_xvfb() {
    need Xvfb:xvfb flock:util-linux
    exec 9>"${TMPDIR:-/tmp}/spritedemo-xvfb.lock"
    flock -w 30 9 || fail "cannot take the X server start-up lock"
    Xvfb -displayfd 3 -screen 0 "$1x24" -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" 9>&- &
    xvfb_pid=$!
    wait_for 10 grep -q '^[0-9]' "$work/display" 2>/dev/null
    exec 9>&-
    grep -q '^[0-9]' "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
    DISPLAY=:$(head -n1 "$work/display")
    export DISPLAY
}
