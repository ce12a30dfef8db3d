#!/bin/sh
# Checks for the tools and libraries a build needs and installs the missing
# Debian packages (as root), or names them (otherwise).
#   tools/install-deps.sh host       host build, tests, `make run`
#   tools/install-deps.sh firmware   Cortex-M0 image and the emulator
#   tools/install-deps.sh fuzz       the mount fuzzer (clang's libFuzzer)
set -eu

# package:probe, where a probe is a command name or an absolute file path.
host_needs="
cmake:cmake
g++:g++
libgtest-dev:/usr/include/gtest/gtest.h
libbenchmark-dev:/usr/include/benchmark/benchmark.h
dosfstools:mkfs.fat
dosfstools:fsck.fat
mtools:mtype
mtools:mdir
fdisk:sfdisk
"
firmware_needs="
gcc-arm-none-eabi:arm-none-eabi-g++
libstdc++-arm-none-eabi-dev:/usr/lib/arm-none-eabi/include/c++
libnewlib-dev:/usr/lib/arm-none-eabi/include/stdlib.h
libunicorn-dev:/usr/include/unicorn/unicorn.h
"
fuzz_needs="
clang-14:clang++-14
libclang-rt-14-dev:/usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a
dosfstools:mkfs.fat
mtools:mcopy
fdisk:sfdisk
"

case "${1:-host}" in
    host) needs=$host_needs ;;
    firmware) needs=$firmware_needs ;;
    fuzz) needs=$fuzz_needs ;;
    all) needs="$host_needs $firmware_needs $fuzz_needs" ;;
    *) echo "usage: $0 host|firmware|fuzz|all" >&2; exit 2 ;;
esac

present() {
    case "$1" in
        /*) for file in $1; do [ -e "$file" ] && return 0; done; return 1 ;;  # the path may hold a pattern
        *) command -v "$1" >/dev/null 2>&1 || [ -x "/sbin/$1" ] || [ -x "/usr/sbin/$1" ] ;;
    esac
}

missing=""
for need in $needs; do
    package=${need%%:*}
    probe=${need#*:}
    if ! present "$probe"; then
        case " $missing " in
            *" $package "*) ;;
            *) missing="$missing $package" ;;
        esac
    fi
done

[ -z "$missing" ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    echo "Missing Debian packages:$missing" >&2
    echo "Install them with: sudo apt-get install -y --no-install-recommends$missing" >&2
    exit 1
fi
echo "install-deps: installing$missing" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update
# shellcheck disable=SC2086
apt-get install -y --no-install-recommends $missing
