#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only when something is missing.
set -euo pipefail

# binutils-arm-linux-gnueabihf: the 32-bit assembler and objdump judge the instruction lengths of the
# instruction-cost plug-in's tests.
# libclang-rt-14-dev: clang's sanitizer and libFuzzer runtimes (scripts/fuzz.sh).
# libxml2-utils: xmllint, an XML reader we did not write, checks the call logger's files.
# libdw-dev: its dwarf.h is the reference the debug-information tests check the DWARF constant names against.
# llvm: llvm-dwarfdump reads the gcc and clang test programs' .debug_info for the DWARF database tests.
# g++-aarch64-linux-gnu: the cross g++ builds the aarch64 C++ programs whose lines, names and frames the debug
# information tests compare with binutils and llvm-symbolizer.
packages=(cmake ninja-build ccache g++ clang libclang-rt-14-dev lld binutils gzip python3 valgrind locales
          libsystemc-dev zlib1g-dev libssl-dev
          libgtest-dev libgmock-dev libbenchmark-dev
          gcc-aarch64-linux-gnu g++-aarch64-linux-gnu libc6-dev-arm64-cross qemu-user binutils-arm-linux-gnueabihf
          iproute2 curl python3-websockets libxml2-utils libdw-dev llvm)

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
