#!/bin/sh
# Builds the board image: build-arm/cardlog.elf, .hex, .map and the size
# report cardlog.size.txt. Fails when the image does not fit the part or
# exceeds its limits. The board build of the root CMakeLists.txt.
#   tools/build-firmware.sh [BUILD_DIR]     (default: build-arm)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build-arm"}

if ! command -v arm-none-eabi-g++ >/dev/null 2>&1; then
    echo "build-firmware: no arm-none-eabi-g++; run tools/install-deps.sh firmware (make deps-firmware)" >&2
    exit 1
fi

# A folder configured from another source folder (the board build once had
# its own), or before the toolchain file last changed (its flags are only
# read into a fresh cache), is configured afresh.
cache="$build/CMakeCache.txt"
if [ -f "$cache" ] && { ! grep -qx "CMAKE_HOME_DIRECTORY:INTERNAL=$root" "$cache" ||
                        [ "$root/cmake/arm-none-eabi.cmake" -nt "$cache" ]; }; then
    rm -rf "$cache" "$build/CMakeFiles"
fi
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/arm-none-eabi.cmake" >/dev/null
# Run from a make (the host build runs this), it is a build of its own.
MAKEFLAGS= MFLAGS= cmake --build "$build" -j"$(nproc)"
echo "build-firmware: $build/cardlog.elf $build/cardlog.hex $build/cardlog.map $build/cardlog.size.txt"
