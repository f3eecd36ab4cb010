#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need, only those
# that are missing. Run as root on Debian 12 (or with sudo available).
set -euo pipefail

PACKAGES=(
  # build
  build-essential cmake ninja-build ccache pkg-config lld
  # the sanitizer build's compiler, its sanitizer run times and the
  # symbolizer that names the functions of their reports
  clang libclang-rt-14-dev llvm
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev libgl-dev
  libsqlite3-dev sqlite3
  libcurl4-openssl-dev libsodium-dev
  # test peers and tools (valgrind: a memory check of code the sanitizers
  # do not see, such as Qt's own exit)
  socat iproute2 procps strace valgrind
  # an X server for trying the windows as a person sees them
  xvfb
  # telnet peers: a 3270 console (hercules), a telnet server, a protocol dissector
  hercules inetutils-telnetd tshark
  # VT emulation references (libvterm, vttest, tmux) and recorded-program sources
  libvterm-dev vttest tmux ncurses-term dialog vim less htop bsdutils
  # a 3270 terminal to check the 3270 host and emulation against
  s3270
  # transfer peers: X/Y/ZMODEM, FTP servers, FAT images
  lrzsz vsftpd python3-pyftpdlib dosfstools mtools
  # an independent CRC implementation to check the serial load stream's CRC
  python3-crcmod
  # a session bus and an independent D-Bus client
  dbus libglib2.0-bin
  # an independent reader and writer of Palm database files (Palm::PDB)
  libpalm-perl
  # independent readers and writers of ACLs and extended attributes (getfacl,
  # setfacl, getfattr, setfattr), to check what a replaced file keeps;
  # setpriv (util-linux) and chattr (e2fsprogs) run a program as another
  # user and make an append-only folder
  acl attr util-linux e2fsprogs
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "deps: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
