#!/bin/sh
# Runs equality-check on a table of dialogues and checks every answer, byte
# for byte, newline included, and every exit status: the verdicts, the ends
# of the 32-bit range, long runs, a file and a pipe that several runs
# share, one far past 4 GiB, and a file read past its end. It needs nothing
# but a POSIX shell and coreutils, so that it can test an installed program,
# or one built for another machine and run under an emulator.
# Usage: dialogues.sh COMMAND...   for instance: dialogues.sh /usr/bin/equality-check
#                                  or: dialogues.sh qemu-s390x -L /usr/s390x-linux-gnu ./equality-check
set -eu
[ $# -gt 0 ] || { echo "usage: $0 COMMAND..." >&2; exit 2; }

prompts='Int A: Int B: Int C: '
all_equal='All three values are equal.'
two_equal='Two values are equal.'
all_different='All three values are different.'
failures=0
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Runs the command `$@`, writing what it writes, standard error included,
# then its exit status: the command substitution that takes the text, which
# drops the newlines at its end, then drops none of the program's.
with_status() {
    if "$@" 2>&1; then
        echo "status 0"
    else
        echo "status $?"
    fi
}

# Checks that `$1` is `$2`, naming the case `$3`.
expect() {
    if [ "$1" = "$2" ]; then
        printf 'ok: %s\n' "$3"
    else
        printf "FAILED: %s: got '%s', not '%s'\n" "$3" "$1" "$2"
        failures=$((failures + 1))
    fi
}


while IFS='|' read -r input verdict; do
    case $verdict in
    all_equal) verdict=$all_equal ;;
    two_equal) verdict=$two_equal ;;
    all_different) verdict=$all_different ;;
    esac
    answer=$(printf '%b' "$input" | with_status "$@")
    expect "$answer" "$prompts$verdict
status 0" "input '$input'"
done <<'TABLE'
5 5 5|all_equal
1\n1\n2\n|two_equal
1 2 1|two_equal
2 1 1|two_equal
1 2 3|all_different
-1 -1 1|two_equal
0 -0 +0|all_equal
010 10 +10|all_equal
2147483647 -2147483648 2147483647|two_equal
-2147483648 -2147483647 2147483646|all_different
4294967296 0 1|all_different
2147483648 2147483647 0|two_equal
-2147483649 -2147483648 0|two_equal
99999999999999999999 2147483647 2147483647|all_equal
1.5 2 3|two_equal
- 5 5|two_equal
3|two_equal
|all_equal
TABLE

# Runs longer than the blocks a vector unit tells at a time, and a
# character that stops one in the middle of a block.
blanks=$(printf '%150s' '')
zeros=$(printf '%0150d' 0)
nines=$(printf '%0150d' 0 | tr 0 9)
for row in "$blanks 5 5 5|$all_equal" "-${zeros}7 7 -${zeros}7|$two_equal" \
    "$nines 2147483647 5|$two_equal" "${blanks}x$blanks 7 7|$all_equal" \
    "-$zeros/7 0|$all_equal" "1$nines:2 2|$two_equal"; do
    input=${row%|*}
    verdict=${row##*|}
    answer=$(printf '%s' "$input" | with_status "$@")
    expect "$answer" "$prompts$verdict
status 0" "a long run: '$(printf '%.12s' "$input")...'"
done

# Runs sharing one input each take the next triple, and leave the rest.
triples='1 2 3\n4 4 5\nrest'
printf '%b' "$triples" >"$scratch/triples"
expected="$prompts$all_different
status 0
$prompts$two_equal
status 0

rest"
two_runs_then_cat() {
    with_status "$@"
    with_status "$@"
    cat
}
expect "$(two_runs_then_cat "$@" <"$scratch/triples")" "$expected" "two runs sharing a file"
expect "$(printf '%b' "$triples" | two_runs_then_cat "$@")" "$expected" "two runs sharing a pipe"

# The same file, its triples far past 4 GiB, where a 32-bit offset falls short.
if dd if=/dev/null of="$scratch/far" bs=1 seek=5368709120 2>/dev/null &&
    cat "$scratch/triples" >>"$scratch/far"; then
    expect "$({ dd bs=1073741824 skip=5 count=0 2>/dev/null; two_runs_then_cat "$@"; } <"$scratch/far")" \
        "$expected" "two runs sharing a file past 4 GiB"
else
    echo "skipped: two runs sharing a file past 4 GiB: this file system holds no such file"
fi

# A file open for reading and writing, its offset past its end: the run
# reads nothing there and leaves the offset where it stood, so that what is
# written next lands past a gap, as after any reader.
printf '1 2 3' >"$scratch/gap"
answer=$({ dd bs=1 skip=10 count=0 2>/dev/null; with_status "$@"; echo X >&0; } <>"$scratch/gap")
expect "$answer" "$prompts$all_equal
status 0" "a file read past its end"
expect "$(wc -c <"$scratch/gap" | tr -d ' ')" 12 "a file read past its end is written past the gap"

[ "$failures" -eq 0 ] || { echo "$failures dialogue(s) failed"; exit 1; }
