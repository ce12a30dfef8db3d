#!/usr/bin/env python3
"""Draws the timing diagram of one CMD17 (single-block read) and one CMD24
(single-block write) from a VCD that cardlog-sim or cardlog-emu wrote with
--vcd, as an SVG: chip-select, MOSI and MISO one box per byte, the phases
labelled (command frame, NCR, R1, access time, token, data, CRC, data
response, busy). Long runs of like bytes are folded into one box that says
how many bytes it stands for. Optionally cuts the VCD down to the read
transaction, for a logic-analyser viewer.

    tools/timing_diagram.py BUS.vcd OUT.svg [--cut-vcd CUT.vcd]

The bytes are decoded from the signals as a logic analyser would: MOSI and
MISO sampled at each rising SCLK edge, eight bits a byte, most significant
first (SPI mode 0).
"""
import argparse
import sys
from html import escape


class Byte:
    def __init__(self, start, end, mosi, miso, selected):
        self.start, self.end, self.mosi, self.miso, self.selected = start, end, mosi, miso, selected


def read_bytes(path):
    """Every byte on the bus, in order, with its time span and chip-select."""
    names, level, bits, out = {}, {}, [], []
    time = 0
    with open(path) as vcd:
        for line in vcd:
            line = line.strip()
            if line.startswith("$var"):
                fields = line.split()
                names[fields[3]] = fields[4]
            elif line.startswith("#"):
                time = int(line[1:])
            elif len(line) >= 2 and line[0] in "01" and line[1:] in names:
                name, value = names[line[1:]], line[0] == "1"
                if name == "SCLK" and value and not level.get("SCLK", False):
                    bits.append((time, level.get("MOSI", True), level.get("MISO", True)))
                    if len(bits) == 8:
                        mosi = sum(int(b[1]) << (7 - i) for i, b in enumerate(bits))
                        miso = sum(int(b[2]) << (7 - i) for i, b in enumerate(bits))
                        half = (bits[1][0] - bits[0][0]) // 2
                        out.append(Byte(bits[0][0] - half, bits[7][0] + half, mosi, miso,
                                        not level.get("CARD_CS", True)))
                        bits = []
                level[name] = value
    return out


def transactions(stream):
    """Runs of bytes clocked with the card selected."""
    run = []
    for byte in stream:
        if byte.selected:
            run.append(byte)
        elif run:
            yield run
            run = []
    if run:
        yield run


def command_of(run):
    return run[0].mosi & 0x3F if run and (run[0].mosi & 0xC0) == 0x40 else None


def phases(run, index, block_length):
    """(label, first byte, byte count, lane) for each phase of the transaction."""
    out = [("command frame", 0, 6, "mosi")]
    at = 6
    ncr = 0
    while at < len(run) and run[at].miso & 0x80:
        at += 1
        ncr += 1
    out.append(("NCR", 6, ncr, "miso"))
    if at >= len(run):
        return out
    out.append(("R1", at, 1, "miso"))
    at += 1
    if index == 17:
        wait = at
        while at < len(run) and run[at].miso == 0xFF:
            at += 1
        if at > wait:
            out.append(("access time", wait, at - wait, "miso"))
        if at < len(run):
            out.append(("token", at, 1, "miso"))
            at += 1
            data = min(block_length, len(run) - at)
            out.append(("data", at, data, "miso"))
            at += data
            if at + 2 < len(run):  # the block's CRC clocked in, then a filler
                out.append(("CRC", at, 2, "miso"))
                at += 2
    elif index == 24:
        gap = at
        while at < len(run) and run[at].mosi != 0xFE:
            at += 1
        if at > gap:
            out.append(("N_WR", gap, at - gap, "mosi"))  # the bytes a write waits before its token
        if at < len(run):
            out.append(("token", at, 1, "mosi"))
            at += 1
            data = min(512, len(run) - at)
            out.append(("data", at, data, "mosi"))
            at += data
            if at + 2 <= len(run):
                out.append(("CRC", at, 2, "mosi"))
                at += 2
            if at < len(run):
                out.append(("data response", at, 1, "miso"))
                at += 1
            busy = at
            while at < len(run) and run[at].miso == 0x00:
                at += 1
            if at > busy:
                out.append(("busy", busy, at - busy, "miso"))
    if at < len(run):
        # After a read's data the driver clocks one filler byte before it
        # deselects: the card answers it with the first byte of its CRC.
        crc_byte = index == 17 and len(run) - at == 1 and out[-1][0] == "data"
        out.append(("filler: CRC's first byte", at, 1, "miso") if crc_byte else ("filler", at, len(run) - at, "mosi"))
    return out


# Drawing: one column per byte shown; a phase longer than FOLD bytes shows
# its first two and last byte around a box standing for the rest.
FOLD = 6
COL = 30
LANE = 26
COLOURS = {"filler: CRC's first byte": "#e2d9f3", "command frame": "#cfe2ff", "NCR": "#eeeeee", "R1": "#ffe5b4", "access time": "#eeeeee",
           "token": "#d4f4dd", "data": "#f8d7da", "CRC": "#e2d9f3", "N_WR": "#eeeeee",
           "data response": "#ffe5b4", "busy": "#fff3cd", "filler": "#eeeeee"}


def columns(run, parts):
    """The byte columns to draw: (byte index or None for a fold, count folded, phase label)."""
    cols = []
    for label, first, count, _lane in parts:
        if count <= FOLD:
            cols += [(first + i, 1, label) for i in range(count)]
        else:
            cols += [(first, 1, label), (first + 1, 1, label), (None, count - 3, label),
                     (first + count - 1, 1, label)]
    return cols


def draw(title, run, parts, x0, y0):
    svg = []
    cols = columns(run, parts)
    width = len(cols) * COL
    svg.append(f'<text x="{x0}" y="{y0}" class="title">{escape(title)}</text>')
    lanes = [("CARD_CS", y0 + 60), ("MOSI", y0 + 60 + LANE + 8), ("MISO", y0 + 60 + 2 * (LANE + 8))]
    for name, y in lanes:
        svg.append(f'<text x="{x0 - 8}" y="{y + LANE * 0.65}" class="lane">{name}</text>')
    cs_y = lanes[0][1]
    svg.append(f'<polyline class="wire" points="{x0 - 20},{cs_y + 4} {x0},{cs_y + 4} {x0},{cs_y + LANE - 4} '
               f'{x0 + width},{cs_y + LANE - 4} {x0 + width},{cs_y + 4} {x0 + width + 20},{cs_y + 4}"/>')
    for i, (index, folded, label) in enumerate(cols):
        x = x0 + i * COL
        for lane, (name, y) in zip(("mosi", "miso"), lanes[1:]):
            if index is None:
                text = f"{folded}×"
            else:
                text = f"{(run[index].mosi if lane == 'mosi' else run[index].miso):02X}"
            active = any(p[0] == label and p[3] == lane for p in parts)
            fill = COLOURS.get(label, "#ffffff") if active else "#ffffff"
            svg.append(f'<rect x="{x}" y="{y}" width="{COL}" height="{LANE}" fill="{fill}" class="byte"/>')
            svg.append(f'<text x="{x + COL / 2}" y="{y + LANE * 0.68}" class="hex">{text}</text>')
    # Phase names above the bytes, staggered on three rows; their bytes and
    # times in a line below.
    x = x0
    facts = []
    for level, (label, first, count, _lane) in enumerate(parts):
        span = sum(1 for c in cols if c[2] == label) * COL
        ns = run[first + count - 1].end - run[first].start
        time = f"{ns / 1000:.1f} µs" if ns < 1_000_000 else f"{ns / 1e6:.2f} ms"
        facts.append(f"{label} {count} B, {time}")
        y = y0 + 20 + (level % 3) * 13
        svg.append(f'<line x1="{x + 2}" y1="{y + 3}" x2="{x + span - 2}" y2="{y + 3}" class="span"/>')
        svg.append(f'<line x1="{x + span / 2}" y1="{y + 3}" x2="{x + span / 2}" y2="{y0 + 58}" class="tick"/>')
        svg.append(f'<text x="{x + span / 2}" y="{y}" class="phase">{escape(label)}</text>')
        x += span
    text = " · ".join(facts)
    svg.append(f'<text x="{x0}" y="{lanes[2][1] + LANE + 18}" class="facts">{escape(text)}</text>')
    return "\n".join(svg), max(width, int(len(text) * 5.6))


def cut_vcd(source, target, start, end):
    """The VCD between two times: its header, the levels at the start, the changes up to the end."""
    with open(source) as vcd, open(target, "w") as out:
        names, level, header, stamped = {}, {}, True, None
        for line in vcd:
            text = line.strip()
            if header:
                if text.startswith("$var"):
                    names[text.split()[3]] = text.split()[4]
                out.write(line)
                if text.startswith("$enddefinitions"):
                    header = False
                continue
            if text.startswith("#"):
                time = int(text[1:])
                if time > end:
                    break
                if time >= start and stamped is None:
                    out.write(f"#0\n$dumpvars\n" + "".join(f"{v}{k}\n" for k, v in level.items()) + "$end\n")
                    stamped = True
                if stamped:
                    out.write(f"#{time - start}\n")
            elif len(text) >= 2 and text[0] in "01" and text[1:] in names:
                level[text[1:]] = text[0]
                if stamped:
                    out.write(line)
        out.write(f"#{end - start}\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("vcd")
    parser.add_argument("svg")
    parser.add_argument("--cut-vcd", help="also write the VCD of the two transactions alone")
    args = parser.parse_args()
    stream = read_bytes(args.vcd)
    found = {}
    block_length = 512  # as the last CMD16 set it
    for run in transactions(stream):
        index = command_of(run)
        if index == 16 and len(run) >= 5:
            block_length = (run[1].mosi << 24) | (run[2].mosi << 16) | (run[3].mosi << 8) | run[4].mosi
        if index in (17, 24) and index not in found:
            found[index] = (run, block_length)
    if set(found) != {17, 24}:
        sys.exit("timing_diagram: the VCD holds no CMD17 and CMD24 transaction")
    body, y, widest = [], 20, 760
    for index, what in ((17, "CMD17, READ_SINGLE_BLOCK"), (24, "CMD24, WRITE_BLOCK")):
        run, block_length = found[index]
        arg = (run[1].mosi << 24) | (run[2].mosi << 16) | (run[3].mosi << 8) | run[4].mosi
        start = run[0].start / 1e9
        title = f"{what} arg={arg:08x} at t={start:.6f} s: {len(run)} bytes with CARD_CS low"
        svg, width = draw(title, run, phases(run, index, block_length), 90, y)
        body.append(svg)
        widest = max(widest, width)
        y += 215
    width, height = widest + 130, y + 5
    with open(args.svg, "w") as out:
        out.write(f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
                  f'viewBox="0 0 {width} {height}" font-family="DejaVu Sans, sans-serif">\n'
                  '<style>.title{font-size:14px;font-weight:bold}.lane{font-size:12px;text-anchor:end}'
                  '.hex{font-size:11px;text-anchor:middle;font-family:DejaVu Sans Mono, monospace}'
                  '.phase{font-size:10px;text-anchor:middle}.facts{font-size:10px}.byte{stroke:#555;stroke-width:0.6}'
                  '.tick{stroke:#999;stroke-width:0.5;stroke-dasharray:2,2}'
                  '.span{stroke:#333;stroke-width:1}.wire{fill:none;stroke:#333;stroke-width:1.5}</style>\n'
                  f'<rect width="{width}" height="{height}" fill="white"/>\n')
        out.write("\n".join(body))
        out.write(f'\n<text x="90" y="{height - 12}" class="phase" style="text-anchor:start">one box per byte '
                  '(a folded box: that many bytes like the ones beside it); bytes from the VCD as sampled at '
                  'the rising SCLK edges</text>\n</svg>\n')
    if args.cut_vcd:  # the read, with 20 µs of idle bus on either side
        read = found[17][0]
        cut_vcd(args.vcd, args.cut_vcd, read[0].start - 20_000, read[-1].end + 20_000)


if __name__ == "__main__":
    main()
