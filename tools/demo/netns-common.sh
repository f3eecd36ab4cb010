# Sourced by the demonstrations that run the management server and
# simulated terminals in network namespaces of their own. The sourcing
# script sets `work` (its work folder), `dev` (the staged device programs),
# `devsim`, `keep` (a non-empty value keeps the work folder) and `demo` (its
# name in messages), and keeps the arrays `pids` (processes to end) and
# `namespaces` (the namespaces made) that these functions fill. The script
# has called demo_begin (scripts/demo-cleanup.sh), which removes the
# namespaces and ends what is left in them however the script ends.
#
#   (waits: zel_wait_until COMMAND..., from scripts/demo-cleanup.sh)
#   netns_cleanup                        ends the processes politely, removes the work folder
#   netns_bridge NS ADDR/LEN [NS2:IFACE:ADDR/LEN]...
#                                        the namespaces, a bridge br0 in NS with ADDR, and a veth
#                                        from the bridge to each NS2 named IFACE there with its address
#   mac_of NS IFACE                      the interface's MAC text
#   new_terminal NAME NS IFACE           a simulated terminal in $work/NAME whose radio is IFACE of NS:
#                                        the loader, installer, cordale and norrup in its flash folder,
#                                        installed with `kindler /install` and booted in the background
#                                        (logs $work/NAME-install.log, $work/NAME-boot.log)

netns_cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  # Whatever still runs (a program started from a subshell, a session bus
  # and its server) and the namespaces go with scripts/demo-cleanup.sh's
  # demo_reap, which runs after this.
  [ -n "${keep:-}" ] && echo "$demo: kept $work" || rm -rf "$work"
}

netns_bridge() {
  local hub=$1 hub_addr=$2 n=0 pair ns rest ifc addr; shift 2
  for ns in "$hub" "${@%%:*}"; do
    demo_netns_add "$ns"
    namespaces+=("$ns")
    ip -n "$ns" link set lo up
  done
  ip -n "$hub" link add br0 type bridge
  ip -n "$hub" addr add "$hub_addr" dev br0
  ip -n "$hub" link set br0 up
  for pair in "$@"; do
    ns=${pair%%:*} rest=${pair#*:}; ifc=${rest%%:*} addr=${rest#*:}
    n=$((n + 1))
    ip -n "$hub" link add "vb$n" type veth peer name "$ifc" netns "$ns"
    ip -n "$hub" link set "vb$n" master br0 up
    ip -n "$ns" addr add "$addr" dev "$ifc"
    ip -n "$ns" link set "$ifc" up
  done
}

mac_of() { ip -n "$1" -o link show "$2" | sed -n 's/.*link\/ether \([0-9a-f:]*\).*/\1/p'; }

new_terminal() {
  local m="$work/$1" p="$work/$1/Program Files/Brevann/ZELCE"
  mkdir -p "$p/Install" "$m/Windows/Startup" "$m/.machine"
  for f in kindler.exe DovaClient.exe cordale.exe regsvrce.exe norrup.dll; do cp "$dev/$f" "$p/Install/"; done
  printf 'Brevann\r\nSimCE\r\nSim\r\nSELVO\r\nStartup=1;\r\n' > "$p/Install/corvala.txt"
  echo "$3" > "$m/.machine/radio-interface"
  : > "$m/answers.txt"
  ZELCE_ROOT=$m ZELCE_ANSWERS=$m/answers.txt ip netns exec "$2" "$devsim" --machine "$m" run \
    '\Program Files\Brevann\ZELCE\Install\kindler.exe' /install > "$work/$1-install.log" 2>&1
  ZELCE_ROOT=$m ZELCE_ANSWERS=$m/answers.txt ip netns exec "$2" "$devsim" --machine "$m" boot --for 600 \
    > "$work/$1-boot.log" 2>&1 &
  pids+=($!)
}
