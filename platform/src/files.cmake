# The commit record of a set of files names each new file's BLAKE2b digest
# (libsodium's crypto_generichash).
find_package(PkgConfig REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
target_link_libraries(platform PRIVATE PkgConfig::SODIUM)
