#!/bin/sh
# What `make run` and `make emu` do after the build: run cardlog-sim (or
# cardlog-emu) with the given options, then show what the firmware left on
# the card it used (FILE1.TXT and the root directory of the first partition,
# found through the card's partition table). Ends with the tool's exit
# status, named on a last line when it is not 0.
#   tools/run-sim.sh PROGRAM [tool options]
set -u
PATH="$PATH:/sbin:/usr/sbin"
export MTOOLS_SKIP_CHECK=1

program=$1
shift

image=card.img
listing=yes
previous=""
for arg in "$@"; do
    [ "$previous" = "--image" ] && image=$arg
    case "$arg" in
        --image=*) image=${arg#--image=} ;;
        --help | -h) listing=no ;;
    esac
    previous=$arg
done

# The last line of a failed run: the tool's status and what it means. make
# exits 2 for any recipe that fails (its own statuses are 0, 1 and 2), so
# this line is where `make run` shows the tool's status.
finish() {
    if [ "$1" -ne 0 ]; then
        case "$1" in
            1) meaning="the simulation itself failed" ;;
            2) meaning="bad usage, or an image or output that cannot be used" ;;
            3) meaning="the run stopped before the idle loop" ;;
            4) meaning="the bus checker or a platform model flagged a violation" ;;
            5) meaning="the application's file calls failed" ;;
            6) meaning="a fault or power cut never fired" ;;
            130) meaning="interrupted" ;;
            *) meaning="see the README's exit statuses" ;;
        esac
        echo "$(basename "$program"): exit status $1 ($meaning)" >&2
    fi
    exit "$1"
}

"$program" "$@"
status=$?
# Bad usage, or the help text: there is no card to look at.
if [ "$status" -eq 2 ] || [ "$listing" = no ] || [ ! -f "$image" ]; then
    finish "$status"
fi

# Byte offset of the first partition; 0 for a card without a partition
# table (a volume over the whole card).
partition_offset() {
    if ! table=$(sfdisk -d "$1" 2>/dev/null); then
        echo 0
        return
    fi
    start=$(printf '%s\n' "$table" | sed -n '/start=/{s/.*start= *\([0-9]*\).*/\1/p;q;}')
    sector=$(printf '%s\n' "$table" | sed -n 's/^sector-size: *\([0-9]*\).*/\1/p')
    echo $((${start:-0} * ${sector:-512}))
}

offset=$(partition_offset "$image")
echo "--- FILE1.TXT on $image:"
if mtype -i "$image@@$offset" ::FILE1.TXT 2>/dev/null; then
    echo
else
    echo "(not there)"
fi
echo "--- root directory of $image (volume at byte $offset):"
mdir -i "$image@@$offset" :: 2>&1
finish "$status"
