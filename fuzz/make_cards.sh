#!/bin/sh
# Makes the mount fuzzer's base card and its seed corpus with the tools the
# tests use (sfdisk, sgdisk, mkfs.fat, mtools): 1 MiB cards with one FAT12
# partition from sector 1, so that the partition table, the boot sector,
# both FATs and the root directory lie in the first 8 sectors, which are the
# fuzzer's input; and cards laid out otherwise: the volume over the whole
# card (with and without mkfs.fat --mbr's table in its boot sector) and a
# GPT card with a 4-entry array, whose partition starts at sector 3. Every
# seed is the first 8 sectors of one variant.
#   make_cards.sh OUTDIR      writes OUTDIR/fuzz-base.img and OUTDIR/seeds/
set -eu
out=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export MTOOLS_SKIP_CHECK=1
mkdir -p "$out/seeds"

text() { yes "$1" | head -c "$2"; }  # a file of `bytes` bytes of one repeated line

# card NAME MKFS-OPTIONS... : a card with readme.txt, FILE1.TXT fragmented
# among hole fillers and after.bin; variants change the format or the files.
# The layout is $layout: dos (a partition from sector 1), whole (no table),
# mbr (mkfs.fat --mbr) or gpt (a partition from sector 3).
layout=dos
card() {
    name=$1
    shift
    img=$work/$name.img vol=$work/$name.vol
    rm -f "$img" "$vol"
    truncate -s 1M "$img"
    start=0 sectors=2048
    case "$layout" in
        dos) start=1 sectors=2047; echo 'start=1, type=1' | sfdisk --no-reread --no-tell-kernel -q "$img" ;;
        mbr) set -- "$@" --mbr=y ;;
        gpt) start=3 sectors=2043; sgdisk -a 1 -S 4 -n 1:3:2045 -t 1:0700 "$img" >/dev/null ;;
    esac
    truncate -s $((sectors * 512)) "$vol"
    mkfs.fat -F 12 -i 0c4d1e55 "$@" "$vol" >/dev/null
    text readme 700 >"$work/readme.txt"
    mcopy -i "$vol" "$work/readme.txt" ::readme.txt
    for i in 0 1 2 3; do
        text "hole $i" 2048 >"$work/hole$i.dat"
        mcopy -i "$vol" "$work/hole$i.dat" "::hole$i.dat"
    done
    mdel -i "$vol" ::hole0.dat ::hole2.dat
    case "$name" in
        no-file1) ;;
        *) text "an older file1" 6000 >"$work/file1.txt"; mcopy -i "$vol" "$work/file1.txt" ::FILE1.TXT ;;
    esac
    text after 1500 >"$work/after.bin"
    mcopy -i "$vol" "$work/after.bin" ::after.bin
    case "$name" in
        label-folder) mlabel -i "$vol" ::CARDLOG; mmd -i "$vol" ::logs ;;
    esac
    dd if="$vol" of="$img" bs=512 seek="$start" conv=notrunc status=none
    head -c 4096 "$img" >"$out/seeds/$name"
}

card base -s 4 -r 32
cp "$work/base.img" "$out/fuzz-base.img"
card no-file1 -s 4 -r 32
card cluster1 -s 1 -r 16
card one-fat -s 4 -r 32 -f 1
card label-folder -s 2 -r 48
card reserved4 -s 4 -r 32 -R 4
layout=whole card whole-card -s 4 -r 32
layout=mbr card mkfs-mbr -s 4 -r 32
layout=gpt card gpt -s 4 -r 32
