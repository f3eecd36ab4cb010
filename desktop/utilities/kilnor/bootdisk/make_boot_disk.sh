#!/usr/bin/env bash
# Makes the image-serving tool's built-in boot disk: a FAT12 floppy image of
# 316 sectors of 512 bytes (one FAT, 16 root-directory entries, media byte
# 0xF8) holding one text file that names the disk a placeholder for the
# terminal's image client. The volume id and the file's time are fixed, so
# the same sources give the same bytes.
#
#   make_boot_disk.sh OUT.img TEXTFILE
set -euo pipefail
out=$1
text=$2
PATH=$PATH:/usr/sbin:/sbin
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$text" "$work/IMGCLNT.TXT"
touch -d '2000-01-01 00:00:00 UTC' "$work/IMGCLNT.TXT"
rm -f "$work/boot.img"
TZ=UTC SOURCE_DATE_EPOCH=946684800 mkfs.fat -C -a -F 12 -f 1 -r 16 -M 0xF8 -S 512 -s 1 -i 4B494C4E \
  "$work/boot.img" 158 >/dev/null
TZ=UTC MTOOLS_SKIP_CHECK=1 MTOOLSRC=/dev/null mcopy -m -i "$work/boot.img" "$work/IMGCLNT.TXT" ::IMGCLNT.TXT
mv "$work/boot.img" "$out"
