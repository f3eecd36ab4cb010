#!/usr/bin/env bash
# A picture of every window a user of the desktop programs meets, taken
# offscreen, with the layout check of each (devctl layout: no control over
# another, every control inside its window, every field wide enough for its
# largest value, no caption, tab row or menu bar cut):
#   - the configuration manager's settings pages: the eight Advanced pages
#     for vt220, 3270 and 5250, and the three Standard pages (the VT and the
#     IBM page of a Symbol DOS terminal, the general page of a Symbol 7500);
#   - its dialogs (File, Settings, Tools and Help menus) and the wizard's
#     pages;
#   - each editor's main window (the screen-format editor with its page
#     window), the capture programs, kilnor and echomar;
#   - the management control with a store of groups and terminals (names as
#     long as the store allows among them): the configuration manager's
#     Tools > Kavadropper... dialog with its server, group and terminal
#     views, and `ctlhost tidemir`. Their server, sancor, runs with a session
#     bus of its own inside a network namespace the script makes (as root;
#     otherwise these pictures are left out and said so).
#
#   desktop/demo/gallery.sh BUILD OUT
#
# Whatever it started ends with it, and the namespace goes
# (scripts/demo-cleanup.sh), however the script ends.
#
# Leaves in OUT one PNG per window and layout.txt: per picture its name and
# the faults the check found ("ok" when none). Exit code 0 when every
# picture was taken, 1 when one was missing; the faults themselves are for
# the eye and the tests (ctest -L h51), not the exit code.
set -uo pipefail
. "$(dirname "$0")/../../scripts/demo-cleanup.sh"
demo_begin gallery "$@"
build=$(cd "${1:?usage: gallery.sh BUILD OUT}" && pwd)
mkdir -p "${2:?usage: gallery.sh BUILD OUT}"
out=$(cd "$2" && pwd)
desk="$build/desktop"
devctl="$build/tools/devctl/devctl"
devreg="$build/tools/devreg/devreg"
for f in "$desk/corvala" "$devctl" "$devreg"; do
  [ -x "$f" ] || { echo "gallery: $f is missing; build first (scripts/build.sh)" >&2; exit 1; }
done
export QT_QPA_PLATFORM=offscreen

machine=$(mktemp -d "${TMPDIR:-/tmp}/gallery-XXXXXX")
export ZELCE_ROOT="$machine"
apps=()
cleanup() {
  for p in "${apps[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  rm -rf "$machine"
}
demo_trap cleanup
# The desktop's configuration home, its Velmar, holding the shipped home as
# a first start lays it there: every program started alone finds the
# catalogue in it, as on a user's desktop (a program that found no home
# would be pictured with empty lists that a user never sees).
site="$machine/Velmar"
if [ -d "$desk/home" ]; then cp -r "$desk/home" "$site"; else mkdir -p "$site/terminal"; fi
# The terminals the pages are shown for, in the shipped catalogue: a
# section it has already gets the lines given for it below its header, one
# it lacks is added, so that no terminal is listed twice. The lines end as
# the file's own do.
mkdir -p "$site/terminal/Symbol/3840-46" "$site/terminal/Symbol/7500"
catalogue_section() {  # header lines...
  local file="$site/terminal/rffiles.txt" header="$1" eol=$'\n'
  shift
  grep -q $'\r' "$file" && eol=$'\r\n'
  if ! tr -d '\r' < "$file" | grep -qixF -- "$header"; then
    printf "%s$eol" "$header" "$@" >> "$file"
  elif [ $# -gt 0 ]; then
    awk -v h="$header" -v add="$(printf '%s\n' "$@")" -v eol="$eol" '
      { print; l = $0; sub(/\r$/, "", l) }
      tolower(l) == tolower(h) { n = split(add, a, "\n"); for (i = 1; i <= n; i++) printf "%s%s", a[i], eol }' \
      "$file" > "$file.new" && mv "$file.new" "$file"
  fi
}
catalogue_section "[Symbol;3840-46;Spectrum-24;SELVO]"
catalogue_section "[Symbol;3840-46;Spectrum-24;3270]"
catalogue_section "[Symbol;3840-46;Spectrum-24;5250]"
catalogue_section "[Symbol;7500;Spectrum-24;SELVO]" "TERMSIZES=VARIABLE"
export ZELCE_ANSWERS="$machine/answers.txt"
: > "$ZELCE_ANSWERS"
: > "$out/layout.txt"
missing=0

dc() { "$devctl" --machine "$machine" "$@"; }
# The titles of the shown windows, one a line.
titles() { dc dialogs 2>/dev/null | awk '$4 == "yes"' | sed 's/^[^"]*"\(.*\)"$/\1/'; }
# Waits for a shown window whose title is not in $1 (a list of lines) and
# prints its title.
new_title() {
  local before="$1" t end=$((SECONDS + $(zel_patience_seconds)))
  while [ "$SECONDS" -lt "$end" ]; do
    while IFS= read -r t; do
      [ -n "$t" ] && ! grep -qxF -- "$t" <<< "$before" && { echo "$t"; return 0; }
    done < <(titles)
    sleep 0.1
  done
  return 1
}
# Pictures window `title` as NAME.png and records its layout faults.
picture() {
  local title="$1" name="$2" faults
  if dc shot "$title" "$out/$name.png" >/dev/null 2>&1 && [ -s "$out/$name.png" ]; then
    faults=$(dc layout "$title" 2>&1)
    printf '%s: %s\n' "$name" "${faults:-ok}" >> "$out/layout.txt"
  else
    echo "gallery: no picture of \"$title\" ($name)" >&2
    printf '%s: NO PICTURE\n' "$name" >> "$out/layout.txt"
    missing=1
  fi
}
close_window() {
  local t="$1"
  for b in id2 Cancel Close id1 OK; do dc press "$t" "$b" >/dev/null 2>&1 && break; done
  zel_wait_until untitled "$t"
}
untitled() { ! titles | grep -qxF -- "$1"; }

settings='HKCU\Software\Brevann\Dova Client Manager\Settings'
profile() {  # maker model emulation advanced
  "$devreg" --machine "$machine" set "$settings" Manufacturer sz "$1" >/dev/null
  "$devreg" --machine "$machine" set "$settings" Terminal sz "$2" >/dev/null
  "$devreg" --machine "$machine" set "$settings" Radio sz Spectrum-24 >/dev/null
  "$devreg" --machine "$machine" set "$settings" Emulation dword "$3" >/dev/null
  "$devreg" --machine "$machine" set "$settings" Advanced dword "$4" >/dev/null
  "$devreg" --machine "$machine" set "$settings" LoadLastConfig dword 0 >/dev/null
}
frame="*Dova Client Manager"
corvala_start() {
  (cd "$site" && exec "$desk/corvala" /nologo) 2>/dev/null &
  apps+=($!)
  zel_wait_until dc controls "$frame" && return 0
  echo "gallery: the configuration manager never showed" >&2
  return 1
}
corvala_stop() {
  local p=${apps[-1]}
  kill "$p" 2>/dev/null; wait "$p" 2>/dev/null
  unset 'apps[-1]'
}
slug() { echo "$1" | tr 'A-Z ' 'a-z-' | tr -cd 'a-z0-9-'; }

echo "gallery: settings pages"
for set in "vt 220" "3270 3270" "5250 5250"; do
  read -r name emul <<< "$set"
  profile Symbol 3840-46 "$emul" 1
  corvala_start || { missing=1; continue; }
  for p in Keyboard Display Scanner "Log Levels" Timers Alarm Printer Misc; do
    dc set "$frame" id12320 "$p" >/dev/null
    picture "$frame" "page-$name-$(slug "$p")"
  done
  corvala_stop
done
for std in "vt Symbol 3840-46 220" "ibm Symbol 3840-46 5250" "7500 Symbol 7500 220"; do
  read -r name maker model emul <<< "$std"
  profile "$maker" "$model" "$emul" 0
  corvala_start || { missing=1; continue; }
  picture "$frame" "standard-$name"
  corvala_stop
done

echo "gallery: the configuration manager's dialogs and the wizard"
profile Symbol 3840-46 220 1
corvala_start || missing=1
base=$(titles)
for m in "File>Import..." "Settings>Servers..." "Settings>New-Environ Settings..." "Settings>Terminal Operation..." \
         "Settings>Options..." "Settings>Emulation..." "Tools>Screen Watcher..." "Tools>Terminal Messenger..." \
         "Tools>Server Transfer..." "Help>About Dova Client Manager..."; do
  printf 'FILE\t*\tCANCEL\n' > "$ZELCE_ANSWERS"
  dc menu "$frame" "$m" >/dev/null 2>&1 || { echo "gallery: no menu command $m" >&2; continue; }
  if t=$(new_title "$base"); then
    sleep 0.3
    picture "$t" "dialog-$(slug "${m#*>}")"
    close_window "$t"
  else
    echo "gallery: $m showed no window" >&2
    missing=1
  fi
done
dc menu "$frame" "File>Wizard..." >/dev/null 2>&1
if t=$(new_title "$base"); then
  for n in 1 2 3 4; do
    sleep 0.3
    picture "$t" "wizard-$n"
    [ $n -lt 4 ] && dc press "$t" id12324 >/dev/null 2>&1
  done
  close_window "$t"
else
  echo "gallery: the wizard never showed" >&2
  missing=1
fi
corvala_stop

# The shown modal windows, one title a line.
modal_titles() { dc dialogs 2>/dev/null | awk '$4 == "yes" && $5 == "yes"' | sed 's/^[^"]*"\(.*\)"$/\1/'; }
# A shown window whose title matches the pattern $1, printed.
shown_like() {
  local t
  while IFS= read -r t; do
    # shellcheck disable=SC2053
    [[ -n "$t" && "$t" == $1 ]] && { echo "$t"; return 0; }
  done < <(titles)
  return 1
}
# Answers the window titled $1 as a user takes its offer (OK), and waits
# until it has gone.
answer() {
  local b
  for b in id1 OK; do dc press "$1" "$b" >/dev/null 2>&1 && break; done
  zel_wait_until untitled "$1"
}
# A program started in the configuration home: the dialogs it asks before
# its main window (plomber's Setup at the first start, tamblin's choice of
# the keyboard), each pictured and then answered with OK; then its main
# window, titled as the pattern MAIN says, and every other window it shows
# with it.
program() {  # name MAIN program args...
  local name="$1" main="$2" prog="$desk/$3"
  shift 3
  [ -x "$prog" ] || { echo "gallery: $prog is missing" >&2; missing=1; return; }
  local before answered="" i=0 t m end=$((SECONDS + $(zel_patience_seconds)))
  before=$(titles)
  (cd "$site" && exec "$prog" "$@") >/dev/null 2>&1 &
  local pid=$!
  apps+=($pid)
  while ! m=$(shown_like "$main"); do
    if [ "$SECONDS" -ge "$end" ] || ! kill -0 "$pid" 2>/dev/null; then m=""; break; fi
    t=$(modal_titles | grep -vxF -- "$before" | head -n 1)
    # A main window that is itself modal (kilnor's) may show between the
    # two looks: it is the main window, not a question to answer.
    # shellcheck disable=SC2053
    if [[ -n "$t" && "$t" == $main ]]; then
      m=$t
      break
    fi
    if [ -n "$t" ] && ! grep -qxF -- "$t" <<< "$answered"; then
      zel_wait_until dc controls "$t" >/dev/null
      i=$((i + 1))
      picture "$t" "$name-$i-$(slug "$t")"
      answered+="$t"$'\n'
      answer "$t"
      continue
    fi
    sleep 0.1
  done
  if [ -n "$m" ] && zel_wait_until dc controls "$m" >/dev/null; then
    while IFS= read -r t; do
      [ -z "$t" ] && continue
      grep -qxF -- "$t" <<< "$before" && continue
      i=$((i + 1))
      picture "$t" "$name-$i-$(slug "$t")"
    done < <(titles)
  else
    echo "gallery: $name showed no main window (\"$main\")" >&2
    printf '%s: NO MAIN WINDOW\n' "$name" >> "$out/layout.txt"
    missing=1
  fi
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
  unset 'apps[-1]'
}

echo "gallery: editors, capture programs and utilities"
program plomber "* - DovaClient Screen Formatter" plomber
program quillet "* - quillet" quillet
program lurvin "* - DovaClient Decoder Control" lurvin
program tamblin "* - DovaClient Keyboard Mapper" tamblin
program tessike "* - DovaClient 3270 Emulator" tessike
program rondel "* - DovaClient 5250 Emulator" rondel
program vantle "* - DovaClient VT Emulator" vantle
program kilnor "*Terminal Emulation Loader" kilnor
program echomar "echomar" echomar 127.0.0.1
# The management control against a real server: sancor on a session bus of
# its own in a network namespace (its server check broadcasts; the
# namespace holds only its loopback and a veth pair of its own), and the programs that bind it on that
# bus, over a store of groups and terminals.
echo "gallery: the management control with its server"
management() {
  local ns="zelgal-$$" bus="$machine/bus" S='HKLM\SOFTWARE\Brevann\sancor' D="Terminal Auto-Configuration - Kavadropper"
  local long_group="Warehouse West Mezzanine - Receiving Workstations 1"
  local long_term="Mobile Workstation WW-0001 Warehouse West Wagon 1"
  reg() { "$devreg" --machine "$machine" "$@" >/dev/null; }
  term() {  # group mac name address
    local k="$S\\Groups\\$1\\Terminals\\$2"
    reg set "$k" Name sz "$3"
    reg set "$k" "IP Address" sz "$4"
    reg set "$k" "Net Mask" sz 255.255.255.0
    reg set "$k" Gateway sz 10.20.0.1
    reg set "$k" Manufacturer sz Symbol
    reg set "$k" Type sz 7500
    reg set "$k" Radio sz Spectrum-24
    reg set "$k" Emulator sz 5250
  }
  reg set "$S" HomeDir sz "$site"
  for sw in Active:1 ConfigFiles:1 ProgramFiles:0 DriverFiles:0 BiosFiles:0 ConfigureIP:0; do
    reg set "$S" "${sw%%:*}" dword "${sw##*:}"
  done
  reg set "$S\\Groups\\Receiving Dock" IsDefault dword 1
  reg set "$S\\Groups\\Receiving Dock" IsActive dword 1
  term "Receiving Dock" 00:a0:f8:10:00:01 "dock-gun-1" 10.20.0.11
  term "Receiving Dock" 00:a0:f8:10:00:02 "" 10.20.0.12
  reg set "$S\\Groups\\$long_group" IsActive dword 0
  term "$long_group" 00:a0:f8:10:00:03 "$long_term" 10.20.0.13
  reg set "$S\\Groups\\Yard" IsActive dword 0
  demo_netns_add "$ns" || return 1
  ip -n "$ns" link set lo up
  # sancor serves on an interface with an address of its segment: one end
  # of a veth pair whose other end is in the namespace too.
  ip -n "$ns" link add gal0 type veth peer name gal1 || return 1
  ip -n "$ns" addr add 10.214.9.1/24 dev gal0
  ip -n "$ns" link set gal0 up
  ip -n "$ns" link set gal1 up
  (cd "$site" && exec ip netns exec "$ns" dbus-run-session -- \
    bash -c 'echo "$DBUS_SESSION_BUS_ADDRESS" > "$1.new" && mv "$1.new" "$1"; exec "$2" --machine "$3"' \
    _ "$bus" "$desk/sancor" "$machine") > "$machine/sancor.out" 2>&1 &
  apps+=($!)
  sancor_up() { [ -s "$bus" ] && grep -qs "Starting tcp/ip listener" "$site/sancor.log"; }
  zel_wait_until sancor_up || { echo "gallery: sancor did not start" >&2; tail -5 "$machine/sancor.out" >&2; return 1; }
  local addr
  addr=$(cat "$bus")

  # The configuration manager's dialog: as it opens (the server view), then
  # with a group and a terminal chosen.
  (cd "$site" && exec ip netns exec "$ns" env DBUS_SESSION_BUS_ADDRESS="$addr" "$desk/corvala" /nologo) > /dev/null 2>&1 &
  apps+=($!)
  zel_wait_until dc controls "$frame" || { echo "gallery: the configuration manager never showed" >&2; return 1; }
  dc menu "$frame" "Tools>Kavadropper..." >/dev/null 2>&1 || { echo "gallery: no Tools>Kavadropper..." >&2; return 1; }
  tree_shows() { dc get "$1" id5000 2>/dev/null | grep -qF "$long_term"; }
  zel_wait_until tree_shows "$D" || { echo "gallery: the Kavadropper dialog shows no tree" >&2; return 1; }
  sleep 0.3
  picture "$D" "dialog-kavadropper"
  dc set "$D" id5000 "Receiving Dock [Default]" >/dev/null && sleep 0.3 && picture "$D" "dialog-kavadropper-group"
  dc set "$D" id5000 "$long_term" >/dev/null && sleep 0.3 && picture "$D" "dialog-kavadropper-terminal"
  dc send "#32770" "$D" 16 0 0 >/dev/null 2>&1
  corvala_stop

  # The control alone.
  local before
  before=$(titles)
  (cd "$site" && exec ip netns exec "$ns" env DBUS_SESSION_BUS_ADDRESS="$addr" "$desk/ctlhost" tidemir) > /dev/null 2>&1 &
  apps+=($!)
  if t=$(new_title "$before"); then
    zel_wait_until tree_shows "$t" || echo "gallery: ctlhost tidemir shows no tree" >&2
    sleep 0.3
    picture "$t" "tidemir"
  else
    echo "gallery: ctlhost tidemir showed no window" >&2
    return 1
  fi
  kill "${apps[-1]}" 2>/dev/null; wait "${apps[-1]}" 2>/dev/null
  unset 'apps[-1]'
}
if [ "$(id -u)" = 0 ] && command -v ip >/dev/null && command -v dbus-run-session >/dev/null &&
   [ -x "$desk/sancor" ] && [ -x "$desk/ctlhost" ]; then
  management || missing=1
else
  echo "gallery: the management control's pictures need root (a network namespace for its server)," \
    "ip and dbus-run-session; left out" >&2
  printf 'dialog-kavadropper: LEFT OUT (needs root for its server'"'"'s network namespace)\n' >> "$out/layout.txt"
  printf 'tidemir: LEFT OUT (needs root for its server'"'"'s network namespace)\n' >> "$out/layout.txt"
fi

echo "gallery: $(ls "$out"/*.png 2>/dev/null | wc -l) pictures in $out; faults per picture in $out/layout.txt"
exit $missing
