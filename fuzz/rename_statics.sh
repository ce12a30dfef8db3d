#!/bin/sh
# Copies firmware object files into OUTDIR with their writable static data
# moved into two sections of C-identifier names, fw_data (.data*, but not
# the relocation-read-only .data.rel.ro*) and fw_bss (.bss*), so that the
# linker brackets all of the firmware's static state with
# __start_fw_data/__stop_fw_data and __start_fw_bss/__stop_fw_bss.
#   rename_statics.sh OBJCOPY READELF OUTDIR OBJECT...
set -eu
objcopy=$1 readelf=$2 outdir=$3
shift 3
mkdir -p "$outdir"
for object in "$@"; do
    renames=""
    for section in $("$readelf" -S --wide "$object" | sed -n 's/^ *\[ *[0-9]*\] \([^ ]*\) .*/\1/p'); do
        case "$section" in
            .data.rel.ro*) ;;
            .data|.data.*) renames="$renames --rename-section $section=fw_data" ;;
            .bss|.bss.*) renames="$renames --rename-section $section=fw_bss" ;;
        esac
    done
    # shellcheck disable=SC2086 # one word per option
    "$objcopy" $renames "$object" "$outdir/$(basename "$object")"
done
