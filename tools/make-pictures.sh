#!/bin/sh
# Regenerates the README's pictures from a real run: the main sequence on a
# fresh card with --vcd, then
#   cmd17-cmd24.svg  the timing diagram of its first CMD17 and first CMD24
#                    (tools/timing_diagram.py);
#   pulseview.png    PulseView showing the same CMD17, cut out of the VCD,
#                    on a virtual screen (Xvfb), grabbed with ImageMagick.
# ImageMagick's convert is called by its full path: another program of that
# name may come first in PATH. With --diagram-only just the diagram is drawn:
# it is the same file for the same run, byte for byte (a test compares it
# with the committed one), where the screenshot depends on PulseView's
# version, the fonts and the moment it is grabbed.
#   tools/make-pictures.sh CARDLOG_SIM OUT_DIR [--diagram-only]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
sim=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
out=$(mkdir -p "$2" && cd "$2" && pwd)
diagram_only=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$work" && "$sim" --vcd bus.vcd >run.txt 2>&1) || { cat "$work/run.txt"; exit 1; }
python3 "$root/tools/timing_diagram.py" "$work/bus.vcd" "$out/cmd17-cmd24.svg" --cut-vcd "$work/cmd17.vcd"
echo "make-pictures: $out/cmd17-cmd24.svg"
[ "$diagram_only" = --diagram-only ] && exit 0

# PulseView opens the cut at full width, with settings of its own (a fresh
# HOME: no session of the user's is restored). The grab is the screen less
# its black background, the rows below the signals cut off.
cat >"$work/grab.sh" <<GRAB
HOME="$work" pulseview -c -I vcd -i "$work/cmd17.vcd" >"$work/pulseview.log" 2>&1 &
viewer=\$!
sleep 10
import -window root "$work/screen.png"
kill \$viewer
GRAB
xvfb-run -a -s "-screen 0 1280x720x24" sh "$work/grab.sh"
/usr/bin/convert "$work/screen.png" -bordercolor black -border 1 -trim +repage -crop 1000x420+0+0 +repage -strip -define png:exclude-chunks=date,time "$out/pulseview.png"
echo "make-pictures: $out/pulseview.png"
