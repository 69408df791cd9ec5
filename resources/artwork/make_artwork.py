#!/usr/bin/env python3
"""Draws the program's artwork as SVG and renders the PNG and ICO files of the
compiled-in resources. Needs rsvg-convert (librsvg2-bin). Run from any folder:

    python3 resources/artwork/make_artwork.py

The generated files are committed, so a build does not need this script.
"""
import math
import os
import struct
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.dirname(HERE)  # resources/
BLUE = "#39499C"
LIGHT_BLUE = "#418FDE"
WHITE = "#FFFFFF"


def fmt(v):
    return ("%.2f" % v).rstrip("0").rstrip(".")


def bar(x1, y1, x2, y2, w):
    """A straight stroke of width w between two points, as a filled polygon."""
    dx, dy = x2 - x1, y2 - y1
    n = math.hypot(dx, dy)
    ox, oy = -dy / n * w / 2, dx / n * w / 2
    pts = [(x1 + ox, y1 + oy), (x2 + ox, y2 + oy), (x2 - ox, y2 - oy), (x1 - ox, y1 - oy)]
    return "M" + " L".join("%s,%s" % (fmt(x), fmt(y)) for x, y in pts) + " Z"


def letters(x0, top, h, w, s, gap):
    """The word mark in geometric block letters: strokes of width s, letters w wide."""
    paths = []
    b = top + h
    x = x0
    # T
    paths.append(bar(x, top + s / 2, x + w, top + s / 2, s))
    paths.append(bar(x + w / 2, top, x + w / 2, b, s))
    x += w + gap
    # A
    paths.append(bar(x + s / 2, b, x + w / 2, top + s / 2, s * 1.05))
    paths.append(bar(x + w / 2, top + s / 2, x + w - s / 2, b, s * 1.05))
    paths.append(bar(x + w * 0.28, top + h * 0.68, x + w * 0.72, top + h * 0.68, s * 0.8))
    paths.append(bar(x + w / 2 - s * 0.55, top + s / 2, x + w / 2 + s * 0.55, top + s / 2, s))
    x += w + gap
    # V
    paths.append(bar(x + s / 2, top, x + w / 2, b - s / 2, s * 1.05))
    paths.append(bar(x + w / 2, b - s / 2, x + w - s / 2, top, s * 1.05))
    paths.append(bar(x + w / 2 - s * 0.55, b - s / 2, x + w / 2 + s * 0.55, b - s / 2, s))
    x += w + gap
    # R: stem, bowl (a thick half ring) and leg
    paths.append(bar(x + s / 2, top, x + s / 2, b, s))
    bowl_h = h * 0.58
    r_out = bowl_h / 2
    r_in = r_out - s
    cx = x + w - r_out
    cy = top + r_out
    paths.append(
        "M%s,%s L%s,%s A%s,%s 0 0 1 %s,%s L%s,%s L%s,%s L%s,%s A%s,%s 0 0 0 %s,%s L%s,%s Z"
        % (fmt(x + s / 2), fmt(top), fmt(cx), fmt(top), fmt(r_out), fmt(r_out), fmt(cx), fmt(top + bowl_h),
           fmt(x + s / 2), fmt(top + bowl_h), fmt(x + s / 2), fmt(top + bowl_h - s), fmt(cx), fmt(top + bowl_h - s),
           fmt(r_in), fmt(r_in), fmt(cx), fmt(top + s), fmt(x + s / 2), fmt(top + s)))
    paths.append(bar(x + w * 0.45, top + bowl_h - s / 2, x + w - s / 2, b, s * 1.05))
    x += w + gap
    # I
    paths.append(bar(x + s / 2, top, x + s / 2, b, s))
    x += s + gap
    # N
    paths.append(bar(x + s / 2, top, x + s / 2, b, s))
    paths.append(bar(x + w - s / 2, top, x + w - s / 2, b, s))
    paths.append(bar(x + s * 0.6, top + s * 0.3, x + w - s * 0.6, b - s * 0.3, s * 1.1))
    return paths


def emblem(cx, base, r, fill):
    """A sun rising over a solar cell: a half disc with rays above a gridded panel."""
    parts = []
    parts.append('<path fill="%s" d="M%s,%s A%s,%s 0 0 1 %s,%s Z"/>'
                 % (fill, fmt(cx - r), fmt(base), fmt(r), fmt(r), fmt(cx + r), fmt(base)))
    for i in range(7):
        a = math.pi * (i + 0.5) / 7
        x1, y1 = cx - math.cos(a) * (r + 7), base - math.sin(a) * (r + 7)
        x2, y2 = cx - math.cos(a) * (r + 19), base - math.sin(a) * (r + 19)
        parts.append('<path fill="%s" d="%s"/>' % (fill, bar(x1, y1, x2, y2, 5)))
    # the cell: a slanted panel of 2 x 6 pixels below the horizon
    pw, ph, gap = 15.0, 9.0, 3.0
    cols = 6
    total = cols * pw + (cols - 1) * gap
    for row in range(2):
        for col in range(cols):
            x = cx - total / 2 + col * (pw + gap)
            y = base + 5 + row * (ph + gap)
            parts.append('<rect fill="%s" x="%s" y="%s" width="%s" height="%s" rx="1.5"/>'
                         % (fill, fmt(x), fmt(y), fmt(pw), fmt(ph)))
    return parts


def logo_body(fill):
    body = emblem(150, 62, 26, fill)
    for p in letters(19.5, 108, 44, 40, 11, 10):
        body.append('<path fill="%s" d="%s"/>' % (fill, p))
    return "\n  ".join(body)


def logo_svg(fill, viewbox="0 0 300 165", size=None, background=None):
    attrs = 'viewBox="%s"' % viewbox
    if size:
        attrs += ' width="%d" height="%d"' % size
    bg = ""
    if background:
        x, y, w, h = viewbox.split()
        bg = '<rect x="%s" y="%s" width="%s" height="%s" fill="%s"/>\n  ' % (x, y, w, h, background)
    return ('<svg xmlns="http://www.w3.org/2000/svg" %s>\n  %s%s\n</svg>\n'
            % (attrs, bg, logo_body(fill)))


def tagline_svg():
    # 630 x 387: the white logo and tag line on the brand blue, for the splash screen.
    return """<svg xmlns="http://www.w3.org/2000/svg" width="630" height="387" viewBox="0 0 630 387">
  <defs>
    <linearGradient id="bg" x1="0" y1="0" x2="1" y2="1">
      <stop offset="0" stop-color="#4A5BB0"/>
      <stop offset="1" stop-color="#213188"/>
    </linearGradient>
  </defs>
  <rect width="630" height="387" fill="url(#bg)"/>
  <g transform="translate(135,28) scale(1.2)">
  %s
  </g>
  <text x="315" y="262" fill="#FFFFFF" font-family="DejaVu Sans" font-size="25" font-weight="bold"
        text-anchor="middle" letter-spacing="3">SUNVEXA</text>
  <text x="315" y="294" fill="#C9D3F2" font-family="DejaVu Sans" font-size="16"
        text-anchor="middle">Solar cell characterisation and lifetime testing</text>
  <rect x="265" y="312" width="100" height="3" rx="1.5" fill="%s"/>
</svg>
""" % (logo_body(WHITE), LIGHT_BLUE)


def app_icon_svg():
    body = emblem(64, 66, 24, WHITE)
    return """<svg xmlns="http://www.w3.org/2000/svg" width="128" height="128" viewBox="0 0 128 128">
  <rect x="4" y="4" width="120" height="120" rx="22" fill="%s"/>
  <g transform="translate(64,64) scale(0.95) translate(-64,-60)">
  %s
  </g>
</svg>
""" % (BLUE, "\n  ".join(body))


def small_icon(content, size=20, stroke=WHITE):
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 20 20" '
            'fill="none" stroke="%s" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">\n'
            '  %s\n</svg>\n' % (size, size, stroke, content))


REFRESH = small_icon('<path d="M16.2 7.2A6.8 6.8 0 1 0 16.8 12"/>\n  '
                     '<path d="M17 2.8v4.9h-4.9" />')
DELETE = small_icon('<path d="M3.5 5.5h13"/>\n  <path d="M8 5.5V3.5h4v2"/>\n  '
                    '<path d="M5.2 5.5l.9 11h7.8l.9-11"/>\n  <path d="M8.5 8.5v5.5M11.5 8.5v5.5"/>')
SAVE = small_icon('<path d="M3.5 3.5h10l3 3v10h-13z"/>\n  <path d="M6.5 3.5v4h6v-4"/>\n  '
                  '<rect x="6.5" y="11" width="7" height="5.5"/>')
DIRECTORY = ('<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16">\n'
             '  <path fill="%s" d="M1.5 3.2c0-.7.5-1.2 1.2-1.2h3.4l1.6 1.8h5.6c.7 0 1.2.5 1.2 1.2v7.8c0 .7-.5 1.2-1.2 1.2'
             'H2.7c-.7 0-1.2-.5-1.2-1.2z"/>\n'
             '  <path fill="%s" d="M1.5 6h13v1H1.5z" opacity="0.6"/>\n</svg>\n' % (BLUE, WHITE))


def write(name, text):
    path = os.path.join(HERE, name)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return path


def render(svg_path, png_path, w, h):
    subprocess.run(["rsvg-convert", "-w", str(w), "-h", str(h), "-o", png_path, svg_path], check=True)


def write_ico(png_paths, ico_path):
    """A Windows icon file whose entries are PNG images (one per size)."""
    blobs = []
    for size, path in png_paths:
        with open(path, "rb") as f:
            blobs.append((size, f.read()))
    header = struct.pack("<HHH", 0, 1, len(blobs))
    offset = 6 + 16 * len(blobs)
    entries = b""
    for size, data in blobs:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(ico_path, "wb") as f:
        f.write(header + entries + b"".join(d for _, d in blobs))


def main():
    write("tavrin-logo-blue.svg", logo_svg(BLUE))
    write("tavrin-logo-white.svg", logo_svg(WHITE))
    # The PNG logo is 834 x 447: the 300 x 165 drawing centred in a box of that aspect.
    vw = 165 * 834 / 447
    logo_png_svg = write("tavrin-logo-png.svg",
                         logo_svg(BLUE, "%s 0 %s 165" % (fmt((300 - vw) / 2), fmt(vw)), (834, 447)))
    render(logo_png_svg, os.path.join(OUT, "tavrin-logo.png"), 834, 447)
    render(write("tavrin-logo-tagline.svg", tagline_svg()), os.path.join(OUT, "tavrin-logo-tagline.png"), 630, 387)
    render(write("refresh-icon.svg", REFRESH), os.path.join(OUT, "refresh-icon.png"), 20, 20)
    render(write("delete-icon.svg", DELETE), os.path.join(OUT, "delete-icon.png"), 20, 20)
    render(write("save-icon.svg", SAVE), os.path.join(OUT, "save-icon.png"), 20, 20)
    render(write("directory-icon.svg", DIRECTORY), os.path.join(OUT, "directory-icon.png"), 16, 16)
    icon_svg = write("tavrin-icon.svg", app_icon_svg())
    with tempfile.TemporaryDirectory() as tmp:
        pngs = []
        for size in (16, 24, 32, 48, 64, 128, 256):
            p = os.path.join(tmp, "icon-%d.png" % size)
            render(icon_svg, p, size, size)
            pngs.append((size, p))
        write_ico(pngs, os.path.join(OUT, "tavrin-icon.ico"))


if __name__ == "__main__":
    main()
