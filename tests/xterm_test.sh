#!/usr/bin/env bash
# Runs spritedemo's terminal frontend in a real graphics terminal (xterm as a
# VT340, which speaks sixel, or kitty) on a private X server (Xvfb), and
# checks from the outside: the picture the X server shows, pixel by pixel;
# the animation changing it; Ctrl+P saving a screenshot; the exit status;
# and the terminal as it was after the run (modes, main screen, cursor).
#
# usage: xterm_test.sh sixel|kitty PROGRAM ASSETS_DIR SHOT_CHECK WORK_DIR
# Exit 0: passed, 1: failed, 77: skipped (a tool is missing).
set -u
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
# shellcheck source=xvfb.sh
. "$(dirname "$0")/xvfb.sh"

case_name=$1 program=$2 assets=$3 shot_check=$4 work=$5
cols=100 rows=40

show_on_fail() {
    for f in err terminal.log; do [ -s "$work/$f" ] && sed "s/^/  $f: /" "$work/$f" | head -20; done
}

rm -rf "$work" && mkdir -p "$work/shots" || exit 1
unset WAYLAND_DISPLAY

need xdotool:xdotool import:imagemagick
case $case_name in
sixel) need xterm:xterm ;;
kitty) need kitty:kitty ;;
*) echo "unknown case $case_name"; exit 2 ;;
esac

xvfb_pid=
terminal_pid=
cleanup() {
    [ -n "$terminal_pid" ] && kill "$terminal_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    wait 2>/dev/null
}
trap cleanup EXIT

start_xvfb 1280x1024

# What runs in the terminal: notes the modes, runs the program, notes its
# status and the modes again, then asks the terminal whether the alternate
# screen (1049) and the cursor (25) are set (DECRQM), ended by the device
# attributes, which every terminal answers.
cat >"$work/inside.sh" <<EOF
cd $(printf %q "$assets") || exit 1
stty -g >$(printf %q "$work/before")
# The cell's size in pixels, from terminals that answer CSI 16 t.
saved=\$(stty -g)
stty raw -echo min 0 time 20
printf '\033[16t\033[c'
IFS= read -r -d c answers
stty "\$saved"
printf '%s' "\$answers" | tr '\033' 'E' >$(printf %q "$work/cell")
$(printf %q "$program") --frontend terminal --screenshot-dir $(printf %q "$work/shots") 2>$(printf %q "$work/err") </dev/tty &
echo \$! >$(printf %q "$work/pid")
wait \$!
echo \$? >$(printf %q "$work/status.tmp")
stty -g >$(printf %q "$work/after")
saved=\$(stty -g)
stty raw -echo min 0 time 20
printf '\\033[?1049\$p\\033[?25\$p\\033[c'
IFS= read -r -d c answers
stty "\$saved"
printf '%s' "\$answers" | tr '\\033' 'E' >$(printf %q "$work/modes")
mv $(printf %q "$work/status.tmp") $(printf %q "$work/status")
sleep 30
EOF

if [ "$case_name" = sixel ]; then
    # A VT340 with 256 colour registers: what xterm needs to speak sixel.
    # No border: the window is the text area.
    xterm -ti vt340 -xrm 'XTerm*decTerminalID: vt340' -xrm 'XTerm*numColorRegisters: 256' \
        -b 0 -bw 0 -geometry ${cols}x${rows}+0+0 -e bash "$work/inside.sh" >"$work/terminal.log" 2>&1 &
    terminal_pid=$!
    class=xterm
else
    # kitty needs OpenGL 3.3: Mesa's software renderer gives it under Xvfb.
    LIBGL_ALWAYS_SOFTWARE=1 kitty --config NONE -o window_padding_width=0 -o remember_window_size=no \
        -o initial_window_width=${cols}c -o initial_window_height=${rows}c -o placement_strategy=top-left \
        -o linux_display_server=x11 --class spritedemo-kitty bash "$work/inside.sh" >"$work/terminal.log" 2>&1 &
    terminal_pid=$!
    class=spritedemo-kitty
fi

terminal_shown() {
    window=$(xdotool search --onlyvisible --class "$class" 2>/dev/null | head -n1)
    [ -n "$window" ] && return 0
    if ! kill -0 "$terminal_pid" 2>/dev/null; then
        # kitty needs OpenGL 3.3; without it there is nothing to test here.
        [ "$case_name" = kitty ] && grep -qi 'opengl\|glfw' "$work/terminal.log" &&
            skip "kitty cannot run without OpenGL 3.3 (install libgl1-mesa-dri): $(head -c 300 "$work/terminal.log")"
        fail "the terminal ended before its window showed"
    fi
    return 1
}
wait_for 10 terminal_shown || fail "no $class window appeared"

shot() { timeout 10 import -window "$window" -depth 8 "$1" 2>>"$work/import.log"; }

# The cell size the terminal gave, else the window's size over its cells.
cell=()
wait_for 5 test -e "$work/cell"
if [[ $(cat "$work/cell" 2>/dev/null) =~ E\[6\;([0-9]+)\;([0-9]+)t ]]; then
    cell=("${BASH_REMATCH[2]}" "${BASH_REMATCH[1]}")
fi

# The window as the X server shows it must be stage 1, pixel-exact, in a
# terminal of $1 x $2 cells; tried for up to 10 s while the program starts,
# asks the terminal, or draws anew.
expect_stage1() {
    local shown= try
    for try in $(seq 50); do
        shot "$work/stage1-$1x$2-$try.ppm" &&
            "$shot_check" "$work/stage1-$1x$2-$try.ppm" 1 "$case_name" "$1" "$2" "${cell[@]}" >"$work/check.log" 2>&1 &&
            { shown=yes; break; }
        [ -e "$work/status" ] && fail "the program ended before showing stage 1"
        sleep 0.2
    done
    [ -n "$shown" ] || fail "the terminal does not show stage 1 in $1 x $2 cells: $(cat "$work/check.log")"
    cat "$work/check.log"
}
expect_stage1 $cols $rows
# xterm does not say its cell size: the window's over its cells.
if [ ${#cell[@]} -eq 0 ]; then
    size=$(head -c 20 "$work/stage1-${cols}x${rows}-1.ppm" | tr '\n' ' ')
    read -r _ width height _ <<<"$size"
    cell=($((width / cols)) $((height / rows)))
fi

# Resized to 80 x 30 cells: the picture is fitted again.
xdotool windowsize --sync "$window" $((80 * cell[0])) $((30 * cell[1])) || fail "cannot resize the terminal"
expect_stage1 80 30

# Stopped by SIGTSTP, the terminal is put back as found; as no shell could
# continue the job, the kernel lets it go on at once: the terminal is taken
# again and the picture drawn anew, whole.
wait_for 5 test -s "$work/pid"
kill -TSTP "$(cat "$work/pid")" || fail "the program is not running"
sleep 0.5
expect_stage1 80 30
cols=80 rows=30

# Stages 2 and 3 take a key each, then the animation runs until one comes.
xdotool windowfocus --sync "$window" || fail "cannot focus the terminal"
xdotool key --delay 150 space space space
# The first picture of the animation clears stage 3's big ship: wait for it.
left_stage1() {
    shot "$work/turning-0.ppm" || fail "no screenshot"
    ! "$shot_check" "$work/turning-0.ppm" 1 "$case_name" $cols $rows "${cell[@]}" >/dev/null 2>&1
}
wait_for 5 left_stage1 || fail "still stage 1 after three keys"
# The picture keeps changing: a screenshot other than the last within 3 s
# (a terminal on a loaded machine may take a while to draw).
changes() {
    shot "$work/$1-a.ppm" || fail "no screenshot"
    for _ in $(seq 30); do
        sleep 0.1
        shot "$work/$1-b.ppm" || fail "no screenshot"
        cmp -s "$work/$1-a.ppm" "$work/$1-b.ppm" || return 0
    done
    return 1
}
changes turning || fail "the animation stands still"

# Ctrl+P: the emulator's screenshot key, never typed to the program (which
# would end the animation: it is still running after it).
xdotool key ctrl+p
wait_for 5 test -e "$work/shots/spritedemo-0001.png" || fail "Ctrl+P saved no screenshot"
changes still-turning || fail "the animation ended on Ctrl+P"

xdotool key space
wait_for 10 test -e "$work/status" || fail "the program did not end"
[ "$(cat "$work/status")" = 0 ] || fail "exit status $(cat "$work/status"), expected 0"
cmp -s "$work/before" "$work/after" || fail "the terminal's modes changed: $(cat "$work/before") then $(cat "$work/after")"
modes=$(cat "$work/modes")
case $modes in
*'E[?1049;2$y'*) ;;
*) fail "the alternate screen was not left (DECRQM answered '$modes')" ;;
esac
case $modes in
*'E[?25;1$y'*) ;;
*) fail "the cursor is not shown (DECRQM answered '$modes')" ;;
esac
grep -q 'screenshot saved' "$work/err" || fail "no word of the screenshot on standard error"
echo "passed: $case_name"
exit 0
