# A machine's process log (.machine/processes.log: time, what, pid, parent,
# program, command line or exit code, folder, tab-separated) as the
# demonstrations show it, one line per start or end after line `from`:
# time of day, what, program, and its command line or exit code. regsvrce's
# exit code 4 is said in words: the installer runs it on every library it
# copies, and a library that is no server (pexlib.dll) has no registration
# entry, which is nothing the installation lacks.
BEGIN { FS = "\t" }
NR > from {
  what = $2 == "exit" ? "exit code " $6 : $6
  if ($2 == "exit" && $5 ~ /regsvrce\.exe$/ && $6 == 4)
    what = what " (the library has no registration entry: it is no server, so there is nothing to register)"
  printf "  | %s  %-5s %-46s %s\n", substr($1, 12), $2, $5, what
}
