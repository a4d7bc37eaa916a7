# What the test scripts share, sourced by them: how a case passes, fails or
# is skipped, what it needs, and waiting until something holds.
#
# A script sets $case_name before it fails, and may define show_on_fail
# (more to print when it fails: the program's standard error, a log).

# skip WHY: reported as skipped (the tests' SKIP_RETURN_CODE).
skip() {
    echo "SKIPPED: $*"
    exit 77
}

# fail WHY: the case fails, saying why, then what show_on_fail prints.
fail() {
    echo "FAIL (${case_name:-?}): $*"
    if declare -F show_on_fail >/dev/null; then show_on_fail; fi
    exit 1
}

# need PROGRAM:PACKAGE...: skipped, naming the package to install, unless
# every program is on the PATH. (The build looks the same programs up before
# it adds the case; this keeps a script run by hand as clear.)
need() {
    local entry
    for entry in "$@"; do
        command -v "${entry%%:*}" >/dev/null || skip "${entry%%:*} is not installed (install ${entry#*:})"
    done
}

# wait_for SECONDS COMMAND...: runs COMMAND every 50 ms until it succeeds;
# false when SECONDS (a whole number) pass first.
wait_for() {
    local tries=$(($1 * 20))
    shift
    until "$@"; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || return 1
        sleep 0.05
    done
}
