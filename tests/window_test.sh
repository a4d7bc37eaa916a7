#!/usr/bin/env bash
# Runs spritedemo's window frontend on a private X server (Xvfb) and checks
# one behaviour from the outside: what the X server shows, the keys typed on
# its keyboard, how the program ends.
#
# usage: window_test.sh CASE PROGRAM ASSETS_DIR SHOT_CHECK CLOSE_TOOL WORK_DIR
# Exit 0: passed, 1: failed, 77: skipped (a tool is missing).
set -u
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
# shellcheck source=xvfb.sh
. "$(dirname "$0")/xvfb.sh"

case_name=$1 program=$2 assets=$3 shot_check=$4 close_tool=$5 work=$6
dump_line='Dump de sprite'

show_on_fail() { [ -s "$work/err" ] && sed 's/^/  program stderr: /' "$work/err"; }

rm -rf "$work" && mkdir -p "$work" || exit 1
unset WAYLAND_DISPLAY SDL_VIDEODRIVER

xvfb_pid=
wm_pid=
program_pid=
cleanup() {
    [ -n "$program_pid" ] && kill -KILL "$program_pid" 2>/dev/null
    [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    wait 2>/dev/null
}
trap cleanup EXIT

# A private X server on a free display, 1024 x 768 in true colour.
start_x() { start_xvfb 1024x768; }

# Starts the program in the assets directory, output to $work/out (or
# $stdout when set) and $work/err.
run() {
    (cd "$assets" && exec "$program" "$@" >"${stdout:-$work/out}" 2>"$work/err") &
    program_pid=$!
}

# The window's title: the program's name and a hint of the keys it keeps.
title='spritedemo (Alt+Enter: full screen, Print Screen: screenshot, Ctrl+R: record, Pause: pause)'

# Whether the program's window is on screen, titled $title; sets $window.
window_shown() {
    window=$(xdotool search --onlyvisible --name '^spritedemo' 2>/dev/null | head -n1)
    if [ -n "$window" ]; then
        shown=$(xdotool getwindowname "$window")
        [ "$shown" = "$title" ] || [ "$shown" = "${or_title:-$title}" ] || fail "the window is titled '$shown', not '$title'"
        return 0
    fi
    kill -0 "$program_pid" 2>/dev/null || fail "the program ended before its window showed"
    return 1
}
# Waits for the program's window to be on screen; sets $window.
wait_window() {
    need xdotool:xdotool
    wait_for 10 window_shown || fail "no window titled spritedemo appeared"
}

focus() { xdotool windowfocus --sync "$window" || fail "cannot focus the window"; }

titled() { [ "$(xdotool getwindowname "$window" 2>/dev/null)" = "$1" ]; }
expect_title() {
    wait_for 5 titled "$1" || fail "the window is titled '$(xdotool getwindowname "$window")', not '$1'"
}
ended_title='spritedemo (ended: press a key to close)'
paused_title='spritedemo (paused: Pause resumes)'
# The refresh numbers of the frames recorded, in order.
frame_numbers() { find "$work/frames" -name '*.png' -printf '%f\n' | sed 's/\.png$//; s/^0*//' | sort -n; }

ended() { ! kill -0 "$program_pid" 2>/dev/null; }
# Waits at most $1 seconds for the program to end; sets $status and $took (ms).
wait_end() {
    local start now
    start=$(date +%s%N)
    wait_for "$1" ended || fail "the program did not end within $1 s"
    wait "$program_pid"
    status=$?
    program_pid=
    now=$(date +%s%N)
    took=$(((now - start) / 1000000))
}

# The window as the X server shows it must be stage $1 at aspect $2, $3 x $4.
# Retries for up to $5 seconds (0: once) while the picture changes.
shows_stage() {
    kill -0 "$program_pid" 2>/dev/null || fail "the program ended before showing stage $1"
    timeout 10 import -window "$window" -depth 8 "$shot.ppm" 2>"$work/import.log" &&
        "$shot_check" "$shot.ppm" "$1" "$2" "$3" "$4" >"$work/check.log" 2>&1
}
expect_stage() {
    local shot=$work/shot-$1-$RANDOM
    need import:imagemagick
    wait_for "${5:-0}" shows_stage "$@" ||
        fail "the window does not show stage $1 (screenshot $shot.ppm): $(cat "$work/import.log" "$work/check.log")"
}

expect_status() {
    [ "$status" -eq "$1" ] || fail "exit status $status, expected $1"
}
expect_dump() { grep -q "$dump_line" "$work/out" || fail "no dump on standard output"; }
expect_no_dump() { grep -q "$dump_line" "$work/out" && fail "the dump was printed"; return 0; }
frames() { find "$work/frames" -name '*.png' 2>/dev/null | wc -l; }

case $case_name in
picture_4_3 | picture_gpu | picture_square | picture_resized)
    # Stage 1 as the X server shows it, then the scripted run to its end.
    start_x
    case $case_name in
    picture_4_3) run --frontend window --scale 2 --keys "+210 space +5 space +5 space +5 space"
        shape=(4:3 640 480) ;;
    # Under Xvfb the renderer is software GL, so the others take the CPU path.
    picture_gpu) run --frontend window --render gpu --scale 2 --keys "+210 space +5 space +5 space +5 space"
        shape=(4:3 640 480) ;;
    picture_square) run --frontend window --aspect 1:1 --scale 2 --keys "+210 space +5 space +5 space +5 space"
        shape=(1:1 640 400) ;;
    picture_resized) run --frontend window --scale 1 --keys "+210 space +5 space +5 space +5 space"
        shape=(4:3 1000 600) ;;
    esac
    wait_window
    if [ "$case_name" = picture_resized ]; then
        # Kept on the screen: a screenshot holds only what the screen shows.
        xdotool windowmove --sync "$window" 0 0 windowsize --sync "$window" 1000 600 ||
            fail "cannot resize the window"
    fi
    expect_stage 1 "${shape[@]}" 1
    wait_end 10
    expect_status 0
    expect_dump
    ;;

keys_typed | keys_typed_more)
    # Keys typed on the X keyboard. Each stage takes one character code and
    # the animation runs until one is waiting; an extended key gives two
    # (0, then its scan code), so it ends two stages at once.
    start_x
    run --frontend window --scale 2 --frames "$work/frames"
    wait_window
    focus
    expect_stage 1 4:3 640 480 1
    if [ "$case_name" = keys_typed ]; then
        # Modifiers alone type nothing.
        xdotool key --delay 30 Shift_L Control_L Alt_L Super_L Shift_R Control_R
        sleep 0.4
        expect_stage 1 4:3 640 480
        xdotool key Right
        expect_stage 3 4:3 640 480 10
        xdotool key BackSpace
        last=x
    else
        xdotool key Return
        expect_stage 2 4:3 640 480 10
        xdotool key Escape
        expect_stage 3 4:3 640 480 10
        xdotool key Tab
        last=F12
    fi
    # The animation shows a new picture at every refresh until a key comes.
    sleep 0.3
    before=$(frames)
    sleep 1
    after=$(frames)
    [ $((after - before)) -ge 10 ] || fail "the animation is not running ($before then $after pictures)"
    xdotool key "$last"
    wait_end 3
    expect_status 0
    expect_dump
    ;;

screenshot)
    # Print Screen saves the picture on screen (caption included: the same
    # picture as the frame recorded when stage 1 began) and types nothing.
    start_x
    need convert:imagemagick
    run --frontend window --scale 2 --screenshot-dir "$work/shots" --frames "$work/frames"
    wait_window
    focus
    expect_stage 1 4:3 640 480 1
    xdotool key Print
    wait_for 5 test -s "$work/shots/spritedemo-0001.png" || fail "Print Screen saved no screenshot"
    sleep 0.2
    first=$(find "$work/frames" -name '*.png' | sort | head -n1)
    cmp -s <(convert "$work/shots/spritedemo-0001.png" rgb:-) <(convert "$first" rgb:-) ||
        fail "the screenshot is not the picture on screen"
    grep -q "screenshot saved as $work/shots/spritedemo-0001.png" "$work/err" || fail "no line says where"
    [ "$(frames)" -eq 1 ] || fail "Print Screen typed a key: the run left stage 1"
    xdotool key --delay 100 space space space space
    wait_end 5
    expect_status 0
    expect_dump
    ;;

record_key)
    # Ctrl+R starts a recording beside the screenshots and Ctrl+R stops it,
    # one line each saying where; it types nothing.
    start_x
    run --frontend window --scale 2 --screenshot-dir "$work/shots" --frames "$work/frames"
    wait_window
    focus
    expect_stage 1 4:3 640 480 1
    xdotool key ctrl+r
    for _ in $(seq 100); do grep -q "recording to\|no recorder was built" "$work/err" && break; sleep 0.05; done
    grep -q "no recorder was built" "$work/err" && skip "no recorder was built (install libavcodec-dev or libgif-dev)"
    grep -q "^spritedemo: recording to $work/shots/spritedemo-0001\.[a-z0-9]*$" "$work/err" ||
        fail "no line says where the recording goes: $(cat "$work/err")"
    sleep 0.2
    [ "$(frames)" -eq 1 ] || fail "Ctrl+R typed a key: the run left stage 1"
    xdotool key space
    for _ in $(seq 100); do [ "$(frames)" -ge 2 ] && break; sleep 0.05; done
    xdotool key ctrl+r
    for _ in $(seq 100); do grep -q "saved as" "$work/err" && break; sleep 0.05; done
    saved=$(sed -n 's/^spritedemo: recording saved as //p' "$work/err")
    [ -n "$saved" ] || fail "no line says where the recording was saved: $(cat "$work/err")"
    [ "$(ls -A "$work/shots")" = "$(basename "$saved")" ] || fail "the directory holds $(ls -A "$work/shots")"
    [ -s "$saved" ] || fail "the recording $saved is empty"
    xdotool key --delay 100 space space space
    wait_end 5
    expect_status 0
    expect_dump
    ;;

fullscreen | fullscreen_no_wm)
    # Alt+Enter toggles full screen and types nothing; out of full screen the
    # window has its default size, the largest multiple of 320 x 240 within
    # 90% of the 1024 x 768 screen. With a window manager full screen is asked
    # of it; without one nobody would act on that, and the window covers the
    # screen itself.
    start_x
    if [ "$case_name" = fullscreen ]; then
        need evilwm:evilwm xprop:x11-utils
        # "fixed" is the one font every X server has (xfonts-base).
        evilwm -fn fixed >"$work/wm.log" 2>&1 &
        wm_pid=$!
        wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
        wait_for 5 wm_ready
    fi
    run --frontend window --fullscreen
    wait_window
    focus
    expect_stage 1 4:3 1024 768 10
    xdotool key alt+Return
    expect_stage 1 4:3 640 480 10
    xdotool key alt+Return
    expect_stage 1 4:3 1024 768 10
    xdotool key alt+Return
    expect_stage 1 4:3 640 480 10
    xdotool key --delay 100 space space space space
    wait_end 5
    expect_status 0
    expect_dump
    ;;

keys_scripted)
    # A key script counts real refreshes; the right arrow's two codes end
    # stage 3 and then the animation before its first frame.
    start_x
    start=$(date +%s%N)
    run --frontend window --scale 1 --keys "+30 space +30 space +30 right"
    wait_end 10
    elapsed=$((($(date +%s%N) - start) / 1000000))
    expect_status 0
    expect_dump
    # 90 refreshes at 70.086 Hz take 1284 ms.
    [ "$elapsed" -ge 1284 ] || fail "90 refreshes took $elapsed ms, less than 1284 ms"
    [ "$elapsed" -le 8000 ] || fail "90 refreshes took $elapsed ms"
    ;;

ctrl_c | close | sigterm | sigint)
    start_x
    # The close case also shows that `auto` picks the window when it opens.
    if [ "$case_name" = close ]; then run --frontend auto --scale 1; else run --frontend window --scale 1; fi
    wait_window
    case $case_name in
    ctrl_c) focus; xdotool key ctrl+c; want=130 ;;
    close) "$close_tool" "$window" || fail "cannot send the close request"; want=130 ;;
    sigterm)
        # Waiting for a key, the program sleeps: well under a fifth of a core.
        tick=$(getconf CLK_TCK)
        cpu() { awk '{print $14 + $15}' "/proc/$program_pid/stat"; }
        sleep 0.3
        before=$(cpu)
        sleep 1
        used=$(($(cpu) - before))
        [ "$used" -le $((tick / 5)) ] || fail "waiting for a key took $used of $tick CPU ticks in 1 s"
        kill -TERM "$program_pid"
        want=143
        ;;
    sigint) kill -INT "$program_pid"; want=130 ;;
    esac
    wait_end 3
    expect_status $want
    expect_no_dump
    [ "$took" -le 1000 ] || fail "the program took $took ms to end"
    ;;

recording_ended)
    # A recording over an older one: an interrupt puts the new one, complete,
    # in its place; any other ending signal leaves the old one and no
    # temporary file (SDL takes no signal of its own here).
    start_x
    for ending in INT:130 USR1:138 QUIT:131; do
        signal=${ending%:*} want=${ending#*:}
        printf old >"$work/run.gif"
        run --frontend window --scale 1 --record "$work/run.gif"
        wait_window
        kill -"$signal" "$program_pid"
        wait_end 3
        expect_status "$want"
        left=$(find "$work" -maxdepth 1 -name '.run.gif.*' | wc -l)
        [ "$left" -eq 0 ] || fail "SIG$signal left $left temporary files"
        if [ "$signal" = INT ]; then
            [ "$(head -c 6 "$work/run.gif")" = GIF89a ] && [ "$(tail -c 1 "$work/run.gif")" = ";" ] ||
                fail "SIGINT did not leave a whole GIF"
        else
            [ "$(cat "$work/run.gif")" = old ] || fail "SIG$signal replaced the older recording"
        fi
    done
    ;;

text_screen | text_error)
    # Standard output on /dev/null, as a desktop launcher leaves it: the
    # console's text is on no terminal, so the window shows the text screen
    # in the same 4:3 frame as the pictures, and keeps the last one, its
    # title saying so, until a key. Large enough for every pixel of the
    # 720 x 400 text screen to cover two of the window's.
    start_xvfb 1600x1200
    if [ "$case_name" = text_screen ]; then
        stdout=/dev/null run --frontend window --scale 5 --keys "+70 space +5 space +5 space +5 space" \
            --screenshot-dir "$work/shots"
        what=dump want=0
    else
        mkdir -p "$work/empty"
        stdout=/dev/null run --frontend window --scale 5 --dir "$work/empty" --screenshot-dir "$work/shots"
        # The load error's screen is the first picture: the title may say
        # that the program ended as soon as the window shows, or just after.
        what=error want=1 or_title=$ended_title
    fi
    wait_window
    expect_title "$ended_title"
    expect_stage $what 4:3 1600 1200 5
    sleep 0.5
    ended && fail "the program ended without a key"
    focus
    # Print Screen saves the text screen as the adapter makes it, and ends nothing.
    xdotool key Print
    wait_for 5 test -s "$work/shots/spritedemo-0001.png" || fail "Print Screen saved no screenshot"
    "$shot_check" --png "$work/shots/spritedemo-0001.png" $what >"$work/check.log" 2>&1 || fail "$(cat "$work/check.log")"
    ended && fail "Print Screen ended the program"
    xdotool key x
    wait_end 3
    expect_status $want
    ;;

text_on_terminal)
    # Standard output on a terminal: the text is there too, so the window
    # goes as the program ends; the terminal gets a last line break.
    start_x
    need script:bsdutils
    (cd "$assets" && exec script -qefc "'$program' --frontend window --scale 1 --keys '+30 space +5 space +5 space +5 space'" \
        /dev/null >"$work/out" 2>"$work/err" </dev/null) &
    program_pid=$!
    wait_end 10
    expect_status 0
    expect_dump
    hex() { od -An -tx1 | tr -d ' \n'; }
    [ "$(tail -c 33 "$work/out" | hex)" = "$(printf 'https://spritedemo.example.org/\r\n' | hex)" ] ||
        fail "the terminal's output ends in '$(tail -c 33 "$work/out" | od -c | head -n2)'"
    ;;

pause)
    # Pause stops the PC's clock: no refresh, no new picture, the picture
    # held; a key typed meanwhile is lost; Pause again resumes, the refresh
    # count going on from where it stood.
    start_x
    run --frontend window --scale 2 --frames "$work/frames"
    wait_window
    focus
    expect_stage 1 4:3 640 480 1
    xdotool key --delay 100 space space space
    more_frames() { [ "$(frames)" -ge "$1" ]; }
    wait_for 5 more_frames 30 || fail "the animation does not run"
    xdotool key Pause
    expect_title "$paused_title"
    sleep 0.2
    before=$(frames)
    import -window "$window" -depth 8 "$work/paused-1.ppm" || fail "cannot take a screenshot"
    xdotool key x
    sleep 1.5
    import -window "$window" -depth 8 "$work/paused-2.ppm" || fail "cannot take a screenshot"
    [ "$(frames)" -eq "$before" ] || fail "$(($(frames) - before)) pictures were shown while paused"
    cmp -s "$work/paused-1.ppm" "$work/paused-2.ppm" || fail "the picture changed while paused"
    ended && fail "the key typed while paused reached the PC"
    xdotool key Pause
    expect_title "$title"
    wait_for 5 more_frames $((before + 30)) || fail "the animation did not go on"
    # One picture a refresh on both sides of the pause: the refreshes of the
    # 1.5 s paused (105) were never counted.
    gaps=$(frame_numbers | awk 'NR > 1 && $1 - last > max { max = $1 - last } { last = $1 } END { print max + 0 }')
    [ "$gaps" -lt 20 ] || fail "the refresh count jumped by $gaps over the pause"
    xdotool key y
    wait_end 3
    expect_status 0
    expect_dump
    ;;

icon)
    # The window's icon is the ship, drawn as the installed icons are.
    start_x
    need xprop:x11-utils
    run --frontend window --scale 1
    wait_window
    xprop -id "$window" -notype 32c _NET_WM_ICON >"$work/icon.txt" || fail "cannot read the icon"
    "$shot_check" --icon "$work/icon.txt" >"$work/check.log" 2>&1 || fail "$(cat "$work/check.log")"
    kill -TERM "$program_pid"
    wait_end 3
    expect_status 143
    ;;

no_display)
    # Asked for explicitly, the window is an error; `auto` quietly runs headless.
    (cd "$assets" && env -u DISPLAY "$program" --frontend window >"$work/out" 2>"$work/err" </dev/null)
    status=$?
    expect_status 2
    grep -q 'cannot open a display' "$work/err" || fail "no clear error: $(cat "$work/err")"
    [ -s "$work/out" ] && fail "output on standard output: $(cat "$work/out")"
    (cd "$assets" && env -u DISPLAY "$program" --frontend auto --keys "+1 space +1 space +1 space +1 space" \
        >"$work/out" 2>"$work/err" </dev/null)
    status=$?
    expect_status 0
    expect_dump
    [ -s "$work/err" ] && fail "auto without a display wrote to standard error"
    ;;

*)
    echo "unknown case $case_name"
    exit 2
    ;;
esac
echo "passed: $case_name"
exit 0
