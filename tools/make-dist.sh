#!/bin/sh
# Gathers what a user's application links into dist/ (docs/api.md):
#   dist/include/        SDCard_FS.h, SDCard_SPI.h, cardlog_platform.h
#   dist/lib/            libcardlog_driver.a, libcardlog_board.a (Cortex-M0,
#                        link-time optimisation objects), cardlog_board.ld
#   dist/lib/host/       libcardlog_driver.a (the driver for the host),
#                        libcardlog_sim.a and cardlog_sim.options (a host
#                        program that runs the application on the simulated card)
# from the board build and the host build, both already built.
#   tools/make-dist.sh BOARD_BUILD HOST_BUILD DIST
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
board=$1
host=$2
dist=$3
rm -rf "$dist"
mkdir -p "$dist/include" "$dist/lib/host"
cp "$root/Generated_Source/PSoC4/SDCard_FS.h" "$root/Generated_Source/PSoC4/SDCard_SPI.h" \
   "$root/platform/cardlog_platform.h" "$dist/include/"
cp "$board/lib/libcardlog_driver.a" "$board/lib/libcardlog_board.a" "$root/platform/board/cardlog_board.ld" "$dist/lib/"
cp "$host/lib/host/libcardlog_driver.a" "$host/lib/host/libcardlog_sim.a" "$host/lib/host/cardlog_sim.options" \
   "$dist/lib/host/"
echo "make-dist: $dist/include $dist/lib $dist/lib/host"
