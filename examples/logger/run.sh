#!/bin/sh
# What `make example` runs after the build: the logger on a fresh simulated
# card (cardlog-logger-sim), then its board image under cardlog-emu on the
# same card, which appends another run's lines; after each, LOG.TXT's first
# and last lines, its line count and fsck.fat's verdict on the volume.
#   examples/logger/run.sh HOST_BUILD LOGGER_ELF
set -eu
PATH="$PATH:/sbin:/usr/sbin"
export MTOOLS_SKIP_CHECK=1
build=$1
elf=$2
work=$build/logger
mkdir -p "$work"
rm -f "$work/card.img"
cd "$work"

volume=1048576    # the first partition of the card the tools create: sector 2048
show() {
    echo "--- LOG.TXT on $work/card.img: $(mtype -i "card.img@@$volume" ::LOG.TXT | wc -l) lines"
    mtype -i "card.img@@$volume" ::LOG.TXT | sed -n '1,2p;$p'
    dd if=card.img of=volume.img bs=1M skip=1 status=none
    echo "--- fsck.fat -n: $(fsck.fat -n volume.img >/dev/null 2>&1 && echo clean || echo NOT CLEAN)"
    rm -f volume.img
}

"$build/cardlog-logger-sim"
show
"$build/cardlog-emu" --elf "$elf"
show
