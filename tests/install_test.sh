#!/usr/bin/env bash
# Installs spritedemo as a user would, into a prefix of its own or as the
# Debian package, and checks one thing from the outside: the files and where
# they go, the installed program finding its picture, the package's fields,
# the manual page against --help, the desktop entry, the icons.
#
# usage: install_test.sh CASE BUILD_DIR SOURCE_DIR PROGRAM MKPCX CMAKE CPACK WINDOW GIF VIDEO WORK_ROOT
#   PROGRAM, MKPCX: the build's own spritedemo and mkpcx; WINDOW, GIF, VIDEO:
#   1 when the window frontend, the GIF recorder and the FFmpeg recorders
#   (APNG, MP4, WebM) were built.
# Exit 0: passed, 1: failed, 77: skipped (a tool is missing).
set -u
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
# shellcheck source=xvfb.sh
. "$(dirname "$0")/xvfb.sh"

case_name=$1 build=$2 source=$3 program=$4 mkpcx=$5 cmake=$6 cpack=$7 window=$8 gif=$9 video=${10} work_root=${11}
work=$work_root/$case_name
package_dir=$work_root/package
assets=$source/assets
icon_sizes=(16 32 48 64 128 256)
load_error='ERREUR: Incapable de charger vaisseau.pcx!'

rm -rf "$work" && mkdir -p "$work" || exit 1
unset DISPLAY WAYLAND_DISPLAY SDL_VIDEODRIVER

# Installs the build into $work/prefix.
install_prefix() {
    prefix=$work/prefix
    "$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
        fail "cmake --install failed: $(cat "$work/install.log")"
}

# The files a tree holds, one a line as "mode path", sorted.
listing() { (cd "$1" && find . -type f -printf '%m %P\n' | LC_ALL=C sort); }

# What an installation must hold under its prefix: the program (in $1, bin
# or games), the picture, the manual page (as $2), the modules of the parts
# built (lib/spritedemo), and with the window the desktop entry and the
# icons.
expected_files() {
    {
        echo "755 $1/spritedemo"
        [ "$window" = 1 ] && echo "644 lib/spritedemo/spritedemo-window.so"
        [ "$video" = 1 ] && echo "644 lib/spritedemo/spritedemo-video.so"
        echo "644 share/spritedemo/vaisseau.pcx"
        echo "644 share/man/man6/$2"
        if [ "$window" = 1 ]; then
            echo "644 share/applications/spritedemo.desktop"
            for size in "${icon_sizes[@]}"; do echo "644 share/icons/hicolor/${size}x$size/apps/spritedemo.png"; done
        fi
    } | LC_ALL=C sort
}

# Width and height of a PNG file, from its IHDR chunk.
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{print $1*16777216+$2*65536+$3*256+$4 "x" $5*16777216+$6*65536+$7*256+$8}'; }

# Runs `$1` headless in directory $2 with the remaining arguments, recording
# its pictures in $work/$name; sets $status. Output: $work/$name.out, .err.
run_frames() {
    local exe=$1 dir=$2 name=$3
    shift 3
    rm -rf "${work:?}/$name"
    (cd "$dir" && exec "$exe" --frontend headless --frames "$work/$name" "$@" >"$work/$name.out" 2>"$work/$name.err" \
        </dev/null)
    status=$?
}

# The run of the build's own program on the picture in $1 (its pictures are
# checked against the drawing by the program tests): $work/reference-$2.
reference_run() {
    mkdir -p "$work/empty"
    run_frames "$program" "$work/empty" "reference-$2" --dir "$1"
    [ "$status" -eq 0 ] || fail "the build's program failed on $1 ($status): $(cat "$work/reference-$2.err")"
    [ -f "$work/reference-$2/000001.png" ] || fail "the build's program recorded no stage 1 picture"
}

# The pictures and output of run $1 must be those of reference run $2.
expect_same_run() {
    [ "$status" -eq 0 ] || fail "run $1 ended with status $status: $(cat "$work/$1.err")"
    [ -s "$work/$1.err" ] && fail "run $1 wrote to standard error: $(cat "$work/$1.err")"
    [ -f "$work/$1/000001.png" ] || fail "run $1 recorded no stage 1 picture (000001.png)"
    cmp -s "$work/$1/000001.png" "$work/reference-$2/000001.png" ||
        fail "run $1: stage 1 (000001.png) is not the picture of $2"
    diff -r "$work/$1" "$work/reference-$2" >/dev/null || fail "run $1: its pictures are not those of $2"
    cmp -s "$work/$1.out" "$work/reference-$2.out" || fail "run $1: its output is not that of $2"
}

# Another ship: the drawing with a green hull and blue stripes, made into
# $work/other/vaisseau.pcx by the build's mkpcx.
make_other_ship() {
    mkdir -p "$work/other"
    awk '/^picture$/ { picture = 1; print; next }
         picture { gsub(/R/, "B") }
         !picture && $1 == "W" { $3 = 40; $4 = 200; $5 = 40 }
         { print }' "$assets/vaisseau.txt" >"$work/other.txt"
    "$mkpcx" "$work/other.txt" "$work/other/vaisseau.pcx" || fail "mkpcx cannot make the other ship"
    cmp -s "$work/other/vaisseau.pcx" "$assets/vaisseau.pcx" && fail "the other ship is the ship"
    reference_run "$work/other" other
    cmp -s "$work/reference-other/000001.png" "$work/reference-ship/000001.png" &&
        fail "the other ship's stage 1 is the ship's: the check could not tell them apart"
    return 0
}

# The installed program ($1) finds the picture installed in $2: run from an
# empty directory it shows the ship, and shows another ship once that one
# is put in $2 instead (so the picture is not read from anywhere else).
expect_finds_installed_picture() {
    local exe=$1 share=$2
    cmp -s "$share/vaisseau.pcx" "$assets/vaisseau.pcx" || fail "$share/vaisseau.pcx is not assets/vaisseau.pcx"
    mkdir -p "$work/empty"
    run_frames "$exe" "$work/empty" installed
    expect_same_run installed ship
    cp "$work/other/vaisseau.pcx" "$share/vaisseau.pcx" || fail "cannot replace $share/vaisseau.pcx"
    run_frames "$exe" "$work/empty" installed-other
    expect_same_run installed-other other
}

# Starts a private X server on a free display; sets DISPLAY.
xvfb_pid=
program_pid=
cleanup() {
    [ -n "$program_pid" ] && kill -KILL "$program_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    wait 2>/dev/null
}
trap cleanup EXIT
start_x() {
    start_xvfb 1024x768
}

# A value of the desktop entry's main group.
desktop_value() { awk -F= -v key="$2" '/^\[/ { main = ($0 == "[Desktop Entry]") } main && $1 == key { print substr($0, length(key) + 2) }' "$1"; }

# Option heads ("--keys SCRIPT", "-h, --help") as --help and the manual page's
# OPTIONS show them, one a line. In --help a head's text starts in column 21,
# or the head has the line to itself.
help_heads() {
    "$program" --help | awk '/^  -/ {
        if (substr($0, 20, 1) == " " && substr($0, 21, 1) != " " && length($0) > 20) head = substr($0, 3, 17)
        else head = substr($0, 3)
        sub(/  .*/, "", head); sub(/ +$/, "", head); print head }'
}
man_heads() {
    LC_ALL=C MANWIDTH=200 man -l "$1" 2>/dev/null |
        awk '/^[^ ]/ { options = ($0 == "OPTIONS") } options && /^       -/ { head = substr($0, 8); sub(/  .*/, "", head); print head }'
}
# The keys of --help and of the page's KEYS, one a line: the key, then the
# frontends that take it, as the text ends with them: "Ctrl+C (window, terminal)".
help_keys() {
    "$program" --help | awk '/^[^ ]/ { keys = ($0 ~ /^keys:/); next }
        keys && /^  [^ ]/ { head = substr($0, 3); sub(/  .*/, "", head)
                            if (match($0, /\([^()]*\)$/)) print head " " substr($0, RSTART) }'
}
man_keys() {
    # From the source: each .TP of the KEYS section, its tag a .B line; the
    # frontends end the paragraph's text.
    awk 'function flush() { if (head != "" && match(text, /\([^()]*\)\.$/)) print head " " substr(text, RSTART, RLENGTH - 1)
                            else if (head != "") print head " (no frontends named)"
                            head = "" }
         /^\.SH/ { flush(); keys = ($0 == ".SH KEYS"); next }
         !keys { next }
         /^\.(TP|PP)/ { flush(); tag = ($0 ~ /^\.TP/); next }
         tag { head = $0; sub(/^\.B +/, "", head); gsub(/"/, "", head); text = ""; tag = 0; next }
         head != "" { line = $0; sub(/^\.[A-Z]+ +/, "", line); gsub(/\\-/, "-", line); text = text (text == "" ? "" : " ") line }
         END { flush() }' "$1"
}

version=$("$program" --version | awk '{print $2}')

case $case_name in
files)
    # Every file in its place, nothing else, each as its source.
    install_prefix
    diff <(listing "$prefix") <(expected_files bin spritedemo.6) >"$work/diff" ||
        fail "the installed files are not the expected ones (< installed, > expected):
$(cat "$work/diff")"
    cmp -s "$prefix/share/spritedemo/vaisseau.pcx" "$assets/vaisseau.pcx" || fail "the installed picture is not assets/vaisseau.pcx"
    cmp -s "$prefix/share/man/man6/spritedemo.6" "$source/packaging/spritedemo.6" || fail "the installed manual page is not its source"
    "$prefix/bin/spritedemo" --version | grep -qx "spritedemo $version" || fail "the installed program is not this version"
    if [ "$window" = 1 ]; then
        cmp -s "$prefix/share/applications/spritedemo.desktop" "$source/packaging/spritedemo.desktop" ||
            fail "the installed desktop entry is not its source"
        for size in "${icon_sizes[@]}"; do
            icon=$prefix/share/icons/hicolor/${size}x$size/apps/spritedemo.png
            [ "$(png_size "$icon")" = "${size}x$size" ] || fail "$icon is $(png_size "$icon"), not ${size}x$size"
        done
    fi
    if command -v man >/dev/null; then
        found=$(man -M "$prefix/share/man" -w 6 spritedemo 2>&1) || fail "man does not find the installed page: $found"
    fi
    ;;

run_installed)
    # From an empty directory the installed program shows the installed ship.
    install_prefix
    reference_run "$assets" ship
    make_other_ship
    expect_finds_installed_picture "$prefix/bin/spritedemo" "$prefix/share/spritedemo"
    ;;

run_other_ship)
    # A directory holding another ship: that one is shown.
    install_prefix
    reference_run "$assets" ship
    make_other_ship
    run_frames "$prefix/bin/spritedemo" "$work/other" here
    expect_same_run here other
    ;;

dir_without_picture)
    # --dir to a directory without the picture: the load error, status 1,
    # even when the current directory has one.
    install_prefix
    mkdir -p "$work/nothing" "$work/here"
    cp "$assets/vaisseau.pcx" "$work/here/"
    run_frames "$prefix/bin/spritedemo" "$work/here" elsewhere --dir "$work/nothing"
    [ "$status" -eq 1 ] || fail "status $status, expected 1: $(cat "$work/elsewhere.err")"
    [ "$(cat "$work/elsewhere.out")" = "$load_error" ] ||
        fail "standard output is not the load error: $(cat "$work/elsewhere.out")"
    grep -qF "$work/nothing" "$work/elsewhere.err" ||
        fail "standard error does not name the directory: $(cat "$work/elsewhere.err")"
    ;;

package)
    # The Debian package, as `cpack -G DEB` in the build makes it.
    need dpkg-deb:dpkg
    rm -rf "$package_dir" && mkdir -p "$package_dir" || exit 1
    (cd "$build" && "$cpack" -G DEB -B "$package_dir") >"$work/cpack.log" 2>&1 || fail "cpack failed: $(cat "$work/cpack.log")"
    arch=$(dpkg --print-architecture 2>/dev/null || echo amd64)
    debs=$(cd "$package_dir" && ls ./*.deb 2>/dev/null)
    [ "$debs" = "./spritedemo_${version}_$arch.deb" ] || fail "cpack made '$debs', not spritedemo_${version}_$arch.deb"
    ;;

package_contents | package_run | package_lintian)
    debs=("$package_dir"/spritedemo_*.deb)
    deb=${debs[0]}
    [ -f "$deb" ] || fail "no package: the package case makes it"
    ;;&

package_contents)
    # Debian's layout (the program in games/, compressed manual page, the
    # copyright and changelog), owned by root, the copyright's format, and
    # the package's fields.
    need dpkg-deb:dpkg dpkg:dpkg readelf:binutils ldd:libc-bin
    dpkg-deb --contents "$deb" >"$work/contents" || fail "dpkg-deb --contents failed"
    awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' "$work/contents" | LC_ALL=C sort >"$work/files"
    { expected_files games spritedemo.6.gz | awk '{print "usr/" $2}'
      echo usr/share/doc/spritedemo/changelog.gz
      echo usr/share/doc/spritedemo/copyright; } | LC_ALL=C sort >"$work/expected"
    diff "$work/files" "$work/expected" >"$work/diff" ||
        fail "the package's files are not the expected ones (< packaged, > expected):
$(cat "$work/diff")"
    awk '$2 != "root/root" { print "owner " $2 ": " $6 }
         $1 ~ /^d/ && $1 != "drwxr-xr-x" { print "mode " $1 ": " $6 }
         $1 ~ /^-/ && $6 != "./usr/games/spritedemo" && $1 != "-rw-r--r--" { print "mode " $1 ": " $6 }
         $6 == "./usr/games/spritedemo" && $1 != "-rwxr-xr-x" { print "mode " $1 ": " $6 }' \
        "$work/contents" >"$work/bad"
    [ -s "$work/bad" ] && fail "files with the wrong owner or mode: $(cat "$work/bad")"

    field() { dpkg-deb --field "$deb" "$1"; }
    [ "$(field Package)" = spritedemo ] || fail "Package: $(field Package)"
    [ "$(field Version)" = "$version" ] || fail "Version: $(field Version), the program is $version"
    [ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture: $(field Architecture)"
    [ "$(field Section)" = games ] || fail "Section: $(field Section)"
    field Maintainer | grep -Eq '^[^<>]+ <[^<>@ ]+@[^<> ]+>$' || fail "Maintainer is not 'name <address>': $(field Maintainer)"
    [ "$(field Description | wc -l)" -ge 3 ] || fail "the description has no long text: $(field Description)"
    # The description tells what this build does: recording always, the
    # window and the GIF exactly when they were built.
    field Description >"$work/description"
    grep -q "recorded" "$work/description" || fail "the description does not mention recording"
    says() { tr '\n' ' ' <"$work/description" | grep -Fq "$1"; }
    says "in a window" && [ "$window" = 0 ] && fail "the description names the window, which was not built"
    says "in a window" || [ "$window" = 0 ] || fail "the description does not name the window"
    says "animated GIF" && [ "$gif" = 0 ] && fail "the description names the GIF recorder, which was not built"
    says "animated GIF" || [ "$gif" = 0 ] || fail "the description does not name the GIF recorder"
    awk 'length > 80 { found = 1 } END { exit !found }' "$work/description" &&
        fail "the description has lines over 80 characters"

    dpkg-deb -x "$deb" "$work/root" || fail "dpkg-deb -x failed"

    # The copyright is Debian's machine-readable format: the format's URL,
    # every Files paragraph with its Copyright and License, each licence it
    # names given in full in a paragraph of its own; and that licence is
    # LICENSE's, word for word, for the same holders.
    copyright=$work/root/usr/share/doc/spritedemo/copyright
    head -n1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
        fail "the copyright does not start with the machine-readable format's URL"
    awk -v RS= '/(^|\n)Files:/ { if ($0 !~ /\nCopyright:/ || $0 !~ /\nLicense:/) print "a Files paragraph without Copyright or License" }
         { if (match($0, /(^|\n)License: [^\n]*/)) { name = substr($0, RSTART, RLENGTH); sub(/^\n?License: /, "", name)
               if ($0 ~ /(^|\n)Files:/) used[name] = 1; else if ($0 ~ /\n /) given[name] = 1 } }
         END { for (name in used) if (!(name in given)) print "licence " name " named but not given in full" }' \
        "$copyright" >"$work/copyright-faults"
    [ -s "$work/copyright-faults" ] && fail "the copyright is not machine-readable: $(cat "$work/copyright-faults")"
    awk -v RS= '/^License: Expat\n/' "$copyright" | sed -e 1d -e 's/^ //' -e 's/^\.$//' >"$work/licence-text"
    sed -n '/^Permission is hereby granted/,$p' "$source/LICENSE" >"$work/licence-file"
    diff <(tr -s ' \n' ' ' <"$work/licence-text") <(tr -s ' \n' ' ' <"$work/licence-file") >/dev/null ||
        fail "the copyright's Expat licence is not the text of LICENSE"
    holders=$(sed -n 's/^Copyright (c) //p' "$source/LICENSE")
    grep -qx "Copyright: $holders" "$copyright" || fail "the copyright does not name LICENSE's holders ($holders)"

    # The dependencies are the packages of the libraries the program needs.
    exe=$work/root/usr/games/spritedemo
    readelf -S "$exe" | grep -Eq ' \.(symtab|debug_info) ' && fail "the packaged program is not stripped"
    field Depends | tr ',' '\n' | awk '{print $1}' | LC_ALL=C sort -u >"$work/depends"
    # The program's and its modules' libraries.
    : >"$work/needed"
    : >"$work/ldd"
    for elf in "$exe" "$work"/root/usr/lib/spritedemo/*.so; do
        [ -e "$elf" ] || continue
        readelf -d "$elf" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' >>"$work/needed"
        ldd "$elf" >>"$work/ldd" || fail "ldd failed on the packaged $elf"
    done
    LC_ALL=C sort -u -o "$work/needed" "$work/needed"
    : >"$work/needed-packages"
    while read -r soname; do
        path=$(awk -v s="$soname" '$1 == s && $2 == "=>" { print $3; exit }' "$work/ldd")
        [ -n "$path" ] || fail "ldd does not resolve $soname"
        owner=
        for candidate in "$path" "$(readlink -f "$path")" "${path#/usr}" "/usr$path"; do
            owner=$(dpkg -S "$candidate" 2>/dev/null | head -n1 | sed 's/[:,].*//')
            [ -n "$owner" ] && break
        done
        [ -n "$owner" ] || fail "no installed package holds $path ($soname)"
        echo "$owner" >>"$work/needed-packages"
    done <"$work/needed"
    LC_ALL=C sort -u -o "$work/needed-packages" "$work/needed-packages"
    diff "$work/depends" "$work/needed-packages" >"$work/diff" ||
        fail "Depends is not the packages of the libraries the program needs (< Depends, > needed):
$(cat "$work/diff")
Depends: $(field Depends)"
    expect_dependency() {
        if [ "$2" = 1 ]; then
            grep -q "^$1" "$work/depends" || fail "no dependency on $1: $(field Depends)"
        else
            grep -q "^$1" "$work/depends" && fail "a dependency on $1 that was not built in: $(field Depends)"
        fi
        return 0
    }
    expect_dependency libpng 1
    expect_dependency libsdl2 "$window"
    expect_dependency libavcodec "$video"
    # giflib comes with the GIF recorder, when it was built.
    expect_dependency libgif "$gif"
    expect_dependency libc6 1
    expect_dependency libstdc++ 1
    ;;

modules)
    # The window and the FFmpeg recorders are modules, loaded only by a run
    # that uses them: a headless run loads neither SDL2 nor FFmpeg's
    # libraries, a recording to MP4 loads FFmpeg's and a run without a
    # module says the part is not installed.
    install_prefix
    exe=$prefix/bin/spritedemo
    loaded() { grep -o 'file=[^ ]*' "$work/$1.libs" | sed 's/^file=//' | LC_ALL=C sort -u; }
    run_libs() {
        local name=$1
        shift
        (cd "$work" && LD_DEBUG=files LD_DEBUG_OUTPUT=$work/$name.libs exec "$exe" "$@" >"$work/$name.out" \
            2>"$work/$name.err" </dev/null)
        status=$?
        cat "$work/$name.libs".* >"$work/$name.libs" 2>/dev/null
    }
    run_libs headless --frontend headless --keys "space space space +300 space space space"
    [ "$status" -eq 0 ] || fail "the headless run ended with status $status: $(cat "$work/headless.err")"
    loaded headless | grep -E 'libSDL2|libavcodec|libavformat|libswscale|spritedemo-' &&
        fail "a headless run loaded libraries it does not use"
    loaded headless | grep -q libpng || fail "the check sees no library loaded (libpng not seen)"
    if [ "$video" = 1 ]; then
        run_libs mp4 --frontend headless --keys "space space space +300 space space space" --record "$work/run.mp4"
        [ "$status" -eq 0 ] || fail "the MP4 recording ended with status $status: $(cat "$work/mp4.err")"
        loaded mp4 | grep -q 'spritedemo-video.so' || fail "the MP4 recording did not open the video module"
        loaded mp4 | grep -q 'libavcodec' || fail "the MP4 recording did not load libavcodec"
        loaded mp4 | grep -q 'libSDL2' && fail "the MP4 recording loaded SDL2"
        [ -s "$work/run.mp4" ] || fail "the MP4 recording wrote no file"
        rm "$prefix/lib/spritedemo/spritedemo-video.so"
        (cd "$work" && exec "$exe" --frontend headless --record "$work/gone.mp4" >/dev/null 2>"$work/gone.err" </dev/null)
        status=$?
        [ "$status" -eq 2 ] || fail "a recording without its module ended with status $status, not 2"
        grep -qF "the MP4 recorder is not installed (its module $prefix/lib/spritedemo/spritedemo-video.so is missing" \
            "$work/gone.err" || fail "a recording without its module does not say so: $(cat "$work/gone.err")"
        [ -e "$work/gone.mp4" ] && fail "a recording without its module left a file"
    fi
    if [ "$window" = 1 ]; then
        rm "$prefix/lib/spritedemo/spritedemo-window.so"
        (cd "$work" && DISPLAY=:0 exec "$exe" --frontend window >/dev/null 2>"$work/nowindow.err" </dev/null)
        status=$?
        [ "$status" -eq 2 ] || fail "the window without its module ended with status $status, not 2"
        grep -qF "the window frontend is not installed (its module $prefix/lib/spritedemo/spritedemo-window.so is missing" \
            "$work/nowindow.err" || fail "the window without its module does not say so: $(cat "$work/nowindow.err")"
        # auto goes on to the next frontend that opens.
        (cd "$work" && DISPLAY=:0 exec "$exe" --frontend auto --keys "space space space +300 space space space" \
            >/dev/null 2>"$work/auto.err" </dev/null)
        status=$?
        [ "$status" -eq 0 ] || fail "auto without the window's module ended with status $status: $(cat "$work/auto.err")"
    fi
    ;;

package_run)
    # Extracted into a throw-away root, the program finds its picture there.
    need dpkg-deb:dpkg zcat:gzip
    dpkg-deb -x "$deb" "$work/root" || fail "dpkg-deb -x failed"
    zcat "$work/root/usr/share/man/man6/spritedemo.6.gz" | cmp -s - "$source/packaging/spritedemo.6" ||
        fail "the packaged manual page is not its source"
    reference_run "$assets" ship
    make_other_ship
    expect_finds_installed_picture "$work/root/usr/games/spritedemo" "$work/root/usr/share/spritedemo"
    ;;

package_lintian)
    # Debian's checker finds no error and no warning in the package but the
    # ldconfig call CPack writes for the modules under /usr/lib (needless since
    # glibc's trigger, and harmless).
    need lintian:lintian
    lintian --fail-on error,warning --suppress-tags maintscript-calls-ldconfig "$deb" >"$work/lintian" 2>&1
    status=$?
    grep -v '^running with root privileges' "$work/lintian"
    [ "$status" -eq 0 ] || fail "lintian reports errors or warnings (status $status)"
    ;;

desktop_entry)
    # A valid entry that starts the window frontend, with an installed icon.
    need desktop-file-validate:desktop-file-utils
    install_prefix
    entry=$prefix/share/applications/spritedemo.desktop
    for file in "$source/packaging/spritedemo.desktop" "$entry"; do
        desktop-file-validate "$file" >"$work/validate" 2>&1 || fail "desktop-file-validate: $(cat "$work/validate")"
        [ -s "$work/validate" ] && fail "desktop-file-validate: $(cat "$work/validate")"
    done
    [ "$(desktop_value "$entry" Type)" = Application ] || fail "Type is not Application"
    [ "$(desktop_value "$entry" Exec)" = "spritedemo --frontend window" ] || fail "Exec: $(desktop_value "$entry" Exec)"
    [ "$(desktop_value "$entry" Terminal)" = false ] || fail "Terminal: $(desktop_value "$entry" Terminal)"
    desktop_value "$entry" Categories | tr ';' '\n' | grep -qx Game || fail "Categories has no Game"
    icon=$(desktop_value "$entry" Icon)
    for size in "${icon_sizes[@]}"; do
        [ -f "$prefix/share/icons/hicolor/${size}x$size/apps/$icon.png" ] || fail "no ${size}x$size icon named '$icon'"
    done
    ;;

desktop_launch)
    # The entry's command, run as a desktop runs it with the installed
    # program on the PATH, opens the window and runs the demo to its end.
    install_prefix
    exec_line=$(desktop_value "$prefix/share/applications/spritedemo.desktop" Exec)
    [ -n "$exec_line" ] || fail "the desktop entry has no Exec"
    read -r -a command <<<"$exec_line"
    start_x
    (cd "$work" && PATH=$prefix/bin:/usr/bin:/bin exec "${command[@]}" --keys "+2 space +2 space +2 space +2 space" \
        >"$work/out" 2>"$work/err" </dev/null) &
    program_pid=$!
    ended() { ! kill -0 "$program_pid" 2>/dev/null; }
    wait_for 15 ended || fail "the program did not end within 15 s"
    wait "$program_pid"
    status=$?
    program_pid=
    [ "$status" -eq 0 ] || fail "the entry's command ended with status $status: $(cat "$work/err")"
    grep -q 'Dump de sprite' "$work/out" || fail "no dump on standard output"
    ;;

icons)
    # Each icon is the drawing: the symbol under each pixel, in its legend
    # colour, and fully transparent where the palette index is 0.
    need convert:imagemagick
    [ -f "$build/icons/16x16/spritedemo.png" ] || fail "the build made no icons"
    awk '/^legend$/ { section = 1; next } /^picture$/ { section = 2; next }
         section == 1 && $0 !~ /^;/ && NF >= 5 { printf "L %s %d %02X%02X%02X\n", $1, $2, $3, $4, $5 }
         section == 2 { print "P " $0 }' "$assets/vaisseau.txt" >"$work/drawing"
    for size in "${icon_sizes[@]}"; do
        icon=$build/icons/${size}x$size/spritedemo.png
        [ "$(png_size "$icon")" = "${size}x$size" ] || fail "$icon is $(png_size "$icon"), not ${size}x$size"
        convert "$icon" -depth 8 txt:- >"$work/icon-$size.txt" 2>"$work/convert.log" || fail "convert: $(cat "$work/convert.log")"
        awk -v size="$size" '
            FILENAME == ARGV[1] {
                if ($1 == "L") { index_of[$2] = $3; colour[$2] = $4 }
                else { rows[n++] = substr($0, 3) }
                next
            }
            /^#/ { next }
            {
                split($1, at, /[,:]/); x = at[1]; y = at[2]
                hex = ""
                for (i = 2; i <= NF; i++) if ($i ~ /^#[0-9A-Fa-f]+$/) { hex = toupper(substr($i, 2)); break }
                if (length(hex) == 6) hex = hex "FF"
                symbol = substr(rows[int(y * 16 / size)], int(x * 16 / size) + 1, 1)
                if (index_of[symbol] == 0) want_alpha = "00"; else want_alpha = "FF"
                alpha = substr(hex, 7, 2)
                if (alpha != want_alpha || (want_alpha == "FF" && substr(hex, 1, 6) != colour[symbol])) {
                    if (bad++ < 5) printf "pixel %d,%d is #%s, the drawing has %s (#%s, alpha %s)\n", x, y, hex, symbol, colour[symbol], want_alpha
                }
                seen++
            }
            END {
                if (seen != size * size) printf "%d pixels read, not %d\n", seen, size * size
                exit (bad > 0 || seen != size * size)
            }' "$work/drawing" "$work/icon-$size.txt" >"$work/icon-$size.check" ||
            fail "the ${size}x$size icon is not the drawing: $(cat "$work/icon-$size.check")"
    done
    ;;

man_page)
    # The page renders without a warning from man or groff.
    need man:man-db groff:groff
    page=$source/packaging/spritedemo.6
    LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" >/dev/null 2>"$work/man.err" || fail "man failed: $(cat "$work/man.err")"
    [ -s "$work/man.err" ] && fail "man warns: $(cat "$work/man.err")"
    groff -ww -mandoc -z "$page" 2>"$work/groff.err" || fail "groff failed: $(cat "$work/groff.err")"
    [ -s "$work/groff.err" ] && fail "groff warns: $(cat "$work/groff.err")"
    grep -Eq '^\.SH "?OPTIONS"?$' "$page" || fail "the page has no OPTIONS section"
    ;;

man_options)
    # The page's OPTIONS are --help's options, with the same values, its KEYS
    # --help's keys, and its title names this version. A build without some optional part has fewer
    # options than the page, which describes them all.
    need man:man-db
    page=$source/packaging/spritedemo.6
    help_heads | LC_ALL=C sort >"$work/help"
    man_heads "$page" | LC_ALL=C sort >"$work/man"
    [ -s "$work/help" ] || fail "no option read from --help"
    [ -s "$work/man" ] || fail "no option read from the manual page's OPTIONS"
    missing=$(LC_ALL=C comm -23 "$work/help" "$work/man")
    [ -n "$missing" ] && fail "options of --help the manual page's OPTIONS lacks or shows otherwise:
$missing"
    # Options of the parts this build lacks may be missing from --help.
    optional=()
    [ "$window" = 1 ] || optional+=(--scale --fullscreen --render)
    [ "$gif" = 1 ] || optional+=(--record)
    while read -r head; do
        [ -z "$head" ] && continue
        name=${head%% *}
        for option in "${optional[@]}"; do
            [ "$name" = "$option" ] && { echo "not in this build's --help (a part was not built): $head"; continue 2; }
        done
        fail "an option in the manual page that --help does not have: $head"
    done < <(LC_ALL=C comm -13 "$work/help" "$work/man")
    # The page's KEYS are --help's keys, each in the same frontends.
    help_keys | LC_ALL=C sort >"$work/help-keys"
    man_keys "$page" | LC_ALL=C sort >"$work/man-keys"
    [ -s "$work/help-keys" ] || fail "no key read from --help"
    diff "$work/help-keys" "$work/man-keys" >"$work/keys-diff" ||
        fail "the manual page's KEYS are not --help's keys (< --help, > the page):
$(cat "$work/keys-diff")"
    title=$(sed -n 's/^\.TH [^ ]* [^ ]* [^ ]* "\([^"]*\)".*/\1/p' "$page")
    [ "$title" = "spritedemo $version" ] || fail "the page's title says '$title', the program is spritedemo $version"
    ;;

*)
    echo "unknown case $case_name"
    exit 2
    ;;
esac
echo "passed: $case_name"
exit 0
