#!/bin/sh
# Checks for the tools and libraries a build needs and installs the missing
# Debian packages (as root), or names them (otherwise).
#   tools/install-deps.sh host       host build and `make run`: configuring the
#                                    host build needs everything it can build
#                                    (GoogleTest, Google Benchmark, Unicorn)
#   tools/install-deps.sh test       host, plus what the tests run besides the
#                                    host programs (sigrok-cli, gdb-multiarch,
#                                    python3 for the timing diagram)
#   tools/install-deps.sh firmware   Cortex-M0 image
#   tools/install-deps.sh fuzz       the mount fuzzer's build (clang's libFuzzer)
#                                    and its cards
#   tools/install-deps.sh pictures   the README's pictures (`make pictures`): the
#                                    timing diagram's script and PulseView under Xvfb
#   tools/install-deps.sh all        all of them
set -eu

# package:probe, where a probe is a command name or an absolute file path
# (a path may hold a shell pattern).
host_needs="
make:make
cmake:cmake
g++:g++
pkg-config:pkg-config
libgtest-dev:/usr/include/gtest/gtest.h
libbenchmark-dev:/usr/include/benchmark/benchmark.h
libunicorn-dev:/usr/include/unicorn/unicorn.h
dosfstools:mkfs.fat
dosfstools:fsck.fat
mtools:mtype
mtools:mdir
fdisk:sfdisk
"
test_needs="
sigrok-cli:sigrok-cli
gdb-multiarch:gdb-multiarch
busybox:busybox
exfatprogs:mkfs.exfat
python3:python3
"
fuzz_needs="
make:make
cmake:cmake
clang-14:clang++-14
libclang-rt-14-dev:/usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer*.a
dosfstools:mkfs.fat
mtools:mcopy
fdisk:sfdisk
"
pictures_needs="
python3:python3
pulseview:pulseview
xvfb:xvfb-run
imagemagick:import
"
firmware_needs="
gcc-arm-none-eabi:arm-none-eabi-g++
libstdc++-arm-none-eabi-dev:/usr/lib/arm-none-eabi/include/c++
libnewlib-dev:/usr/lib/arm-none-eabi/include/stdlib.h
"

case "${1:-host}" in
    host) needs=$host_needs ;;
    test) needs="$host_needs $test_needs" ;;
    firmware) needs=$firmware_needs ;;
    fuzz) needs=$fuzz_needs ;;
    pictures) needs="$host_needs $pictures_needs" ;;
    all) needs="$host_needs $test_needs $firmware_needs $fuzz_needs $pictures_needs" ;;
    *) echo "usage: $0 host|test|firmware|fuzz|pictures|all" >&2; exit 2 ;;
esac

present() {
    case "$1" in
        /*)
            # Unquoted on purpose: the pattern expands to the files it matches.
            # shellcheck disable=SC2086
            for file in $1; do
                [ -e "$file" ] && return 0
            done
            return 1 ;;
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
# apt's own report is shown only when it fails.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# shellcheck disable=SC2086
if ! { apt-get update && apt-get install -y --no-install-recommends $missing; } >"$log" 2>&1; then
    cat "$log" >&2
    echo "install-deps: installing$missing failed" >&2
    exit 1
fi
