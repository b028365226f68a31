#!/usr/bin/env python3
"""Draws the client's icons (32 and 16 pixels) and writes them as .ico files beside this script.

Each icon is a few flat shapes in a unit square, rendered with 4 x 4 samples per pixel and
stored as one 32-bit image with alpha and the matching transparency mask. Run it again after
changing a drawing; the .ico files are what the build embeds.
"""
import math
import os
import struct

def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x <= x1 and y0 <= y <= y1

def rounded(x0, y0, x1, y1, r):
    def inside(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    return inside

def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r

def ring(cx, cy, r0, r1):
    return lambda x, y: r0 * r0 <= (x - cx) ** 2 + (y - cy) ** 2 <= r1 * r1

def polygon(*pts):
    def inside(x, y):
        c = False
        n = len(pts)
        for i in range(n):
            (xa, ya), (xb, yb) = pts[i], pts[(i + 1) % n]
            if (ya > y) != (yb > y) and x < (xb - xa) * (y - ya) / (yb - ya) + xa:
                c = not c
        return c
    return inside

def stroke(w, *pts):
    def inside(x, y):
        for (xa, ya), (xb, yb) in zip(pts, pts[1:]):
            dx, dy = xb - xa, yb - ya
            t = max(0.0, min(1.0, ((x - xa) * dx + (y - ya) * dy) / (dx * dx + dy * dy)))
            if (x - xa - t * dx) ** 2 + (y - ya - t * dy) ** 2 <= w * w / 4:
                return True
        return False
    return inside

WHITE = (255, 255, 255)
INK = (60, 60, 70)

def page(color):
    return [(polygon((0.2, 0.06), (0.64, 0.06), (0.82, 0.24), (0.82, 0.94), (0.2, 0.94)), color),
            (polygon((0.64, 0.06), (0.82, 0.24), (0.64, 0.24)), (235, 235, 235))]

DRAWINGS = {
    'norvoc': [(rounded(0.06, 0.06, 0.94, 0.94, 0.18), (32, 96, 200)),
               (stroke(0.13, (0.3, 0.74), (0.3, 0.26), (0.7, 0.74), (0.7, 0.26)), WHITE)],
    'folder': [(rounded(0.06, 0.18, 0.46, 0.36, 0.05), (214, 160, 30)),
               (rounded(0.06, 0.28, 0.94, 0.86, 0.06), (245, 196, 60))],
    'unknown': page((200, 200, 205)) + [(ring(0.51, 0.48, 0.09, 0.17), INK), (rect(0.2, 0.48, 0.51, 0.66), (200, 200, 205)),
                                        (stroke(0.08, (0.51, 0.62), (0.51, 0.7)), INK), (circle(0.51, 0.82, 0.05), INK)],
    'movie': [(rounded(0.06, 0.16, 0.94, 0.84, 0.08), (90, 40, 130)),
              (polygon((0.38, 0.32), (0.38, 0.68), (0.7, 0.5)), WHITE)],
    'music': [(circle(0.5, 0.5, 0.44), (235, 120, 30)),
              (stroke(0.08, (0.58, 0.66), (0.58, 0.24), (0.74, 0.32)), WHITE), (circle(0.48, 0.68, 0.12), WHITE)],
    'pdf': page((210, 40, 40)) + [(rect(0.3, 0.46, 0.72, 0.54), WHITE), (rect(0.3, 0.62, 0.6, 0.7), WHITE)],
    'self': [(circle(0.5, 0.5, 0.44), (20, 150, 140)), (ring(0.5, 0.5, 0.14, 0.26), WHITE),
             (stroke(0.1, (0.5, 0.1), (0.5, 0.9)), (20, 150, 140)), (ring(0.5, 0.5, 0.14, 0.26), WHITE)],
    'pict': [(rounded(0.06, 0.14, 0.94, 0.86, 0.06), (120, 190, 240)), (circle(0.7, 0.34, 0.1), (255, 220, 60)),
             (polygon((0.06, 0.86), (0.36, 0.44), (0.62, 0.86)), (60, 160, 70)),
             (polygon((0.4, 0.86), (0.66, 0.56), (0.94, 0.86)), (40, 130, 60))],
    'text': page((250, 250, 250)) + [(rect(0.3, y, 0.72, y + 0.06), (120, 120, 130)) for y in (0.36, 0.5, 0.64, 0.78)],
    'progexe': [(rounded(0.06, 0.14, 0.94, 0.86, 0.06), (70, 74, 84)), (rect(0.12, 0.3, 0.88, 0.8), (210, 214, 224)),
                (circle(0.2, 0.22, 0.04), (240, 90, 80)), (circle(0.3, 0.22, 0.04), (250, 200, 60))],
    'success': [(circle(0.5, 0.5, 0.44), (40, 160, 70)), (stroke(0.12, (0.28, 0.52), (0.44, 0.68), (0.74, 0.34)), WHITE)],
    'failed': [(circle(0.5, 0.5, 0.44), (200, 40, 40)), (stroke(0.12, (0.32, 0.32), (0.68, 0.68)), WHITE),
               (stroke(0.12, (0.68, 0.32), (0.32, 0.68)), WHITE)],
    'wait': [(circle(0.5, 0.5, 0.44), (230, 170, 30)), (circle(0.5, 0.5, 0.34), WHITE),
             (stroke(0.09, (0.5, 0.24), (0.5, 0.5), (0.68, 0.6)), INK)],
    'busy': [(circle(0.5, 0.5, 0.44), (40, 110, 210)), (ring(0.5, 0.5, 0.2, 0.3), WHITE),
             (polygon((0.5, 0.5), (0.96, 0.5), (0.96, 0.96), (0.5, 0.96)), (40, 110, 210)),
             (polygon((0.62, 0.72), (0.86, 0.6), (0.86, 0.84)), WHITE)],
}

ORDER = ['norvoc', 'folder', 'unknown', 'movie', 'music', 'pdf', 'self', 'pict', 'text', 'progexe',
         'success', 'failed', 'wait', 'busy']

def render(layers, size, samples=4):
    pixels = []
    for py in range(size):
        row = []
        for px in range(size):
            r = g = b = a = 0.0
            for sy in range(samples):
                for sx in range(samples):
                    x = (px + (sx + 0.5) / samples) / size
                    y = (py + (sy + 0.5) / samples) / size
                    color = None
                    for inside, c in layers:
                        if inside(x, y):
                            color = c
                    if color:
                        r, g, b, a = r + color[0], g + color[1], b + color[2], a + 1
            n = samples * samples
            row.append((int(r / a) if a else 0, int(g / a) if a else 0, int(b / a) if a else 0, int(255 * a / n)))
        pixels.append(row)
    return pixels

def ico(pixels):
    size = len(pixels)
    xor = b''.join(bytes((b, g, r, a)) for row in reversed(pixels) for (r, g, b, a) in row)
    mask_row = ((size + 31) // 32) * 4
    mask = b''
    for row in reversed(pixels):
        bits = bytearray(mask_row)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bytes(bits)
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
    image = header + xor + mask
    return struct.pack('<HHH', 0, 1, 1) + struct.pack('<BBBBHHII', size, size, 0, 0, 1, 32, len(image), 22) + image

def main():
    folder = os.path.dirname(os.path.abspath(__file__))
    for name in ORDER:
        for size, suffix in ((32, ''), (16, '16')):
            with open(os.path.join(folder, name + suffix + '.ico'), 'wb') as f:
                f.write(ico(render(DRAWINGS[name], size)))

if __name__ == '__main__':
    main()
