// The built-in boot disk that the link's sector requests serve: a FAT12
// image of 316 sectors made at build time by bootdisk/make_boot_disk.sh and
// compiled in.
#pragma once
#include <cstdint>
#include <span>

std::span<const uint8_t> KilnorBootDisk();
