#!/bin/bash
# A host program for the VT capture program's tests, run by inetutils
# telnetd on a pseudo-terminal (telnetd -h -E "vt_form_host.sh OUTDIR").
# It writes what it saw into OUTDIR, each file whole (a temporary name and
# a rename), so a test can wait for the file:
#   term.txt        the terminal type telnetd set ($TERM, lower case);
#   answerback.txt  (VT terminals) what the terminal answered to ENQ: the
#                   program sends ENQ and a cursor position request in
#                   raw mode and reads up to the report's final "R";
#   line.txt        one line typed at the "Line:" prompt.
# The screen: "TERM=<type>" on row 1, then (VT terminals) a form with two
# reverse-video fields, "User:" (10 cells) on row 3 and "Password:" (8
# cells) on row 4, both from column 11; the prompt on row 6.
# SECONDS_TO_WAIT (telnetd passes no environment through): how long each
# read waits for the terminal at most, so that the program never stays
# behind a test that ended; a test passes its own patience.
out=${1:?usage: vt_form_host.sh OUTDIR [SECONDS_TO_WAIT]}
limit=${2:-60}
put() {  # file, text
  printf '%s' "$2" > "$out/$1.tmp" && mv "$out/$1.tmp" "$out/$1"
}
put term.txt "$TERM"
printf '\033[H\033[2J'
printf 'TERM=%s' "$TERM"
case "$TERM" in
  vt*)
    printf '\033[3;1HUser:     \033[7m          \033[m'
    printf '\033[4;1HPassword: \033[7m        \033[m'
    stty -icanon -echo min 1 time 0
    printf '\005\033[6n'
    IFS= read -r -t "$limit" -d R reply
    stty icanon echo
    put answerback.txt "${reply%%$'\033'*}"
    ;;
esac
printf '\033[6;1HLine: '
IFS= read -r -t "$limit" line
put line.txt "$line"
printf '\r\nGOT=[%s]\r\n' "$line"
