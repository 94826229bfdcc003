#!/usr/bin/env python3
"""Writes the default mesh Resources/cone.stl: a closed cone as a binary STL.

The cone stands on the plane z = 0 with its tip on +z (an import turns it to stand on y = 0).
Its side is cut into rings and its base into rings round a centre vertex, so that it has a
few hundred facets; the rim between base and side is the one sharp edge loop. Every facet is
wound counter-clockwise seen from outside, and each point is computed once so that facets
sharing it hold the very same coordinates.

Usage: scripts/make_cone.py [output path]   (default: Resources/cone.stl beside scripts/)
"""

import math
import struct
import sys
from pathlib import Path

RADIUS = 30.0
HEIGHT = 60.0
SECTORS = 48
SIDE_RINGS = 3  # apex fan plus two bands
BASE_RINGS = 2  # centre fan plus one band


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def point(x, y, z):
    return (f32(x), f32(y), f32(z))


def ring(radius, z):
    return [point(radius * math.cos(2 * math.pi * k / SECTORS),
                  radius * math.sin(2 * math.pi * k / SECTORS), z) for k in range(SECTORS)]


def cone_facets():
    apex = point(0.0, 0.0, HEIGHT)
    centre = point(0.0, 0.0, 0.0)
    # Side rings from the tip down to the rim; the rim is shared with the base.
    side = [ring(RADIUS * i / SIDE_RINGS, HEIGHT * (1 - i / SIDE_RINGS)) for i in range(1, SIDE_RINGS + 1)]
    rim = side[-1]
    base = [ring(RADIUS * i / BASE_RINGS, 0.0) for i in range(1, BASE_RINGS)] + [rim]

    facets = []
    for k in range(SECTORS):
        n = (k + 1) % SECTORS
        facets.append((side[0][k], side[0][n], apex))
        for upper, lower in zip(side, side[1:]):
            facets.append((lower[k], lower[n], upper[n]))
            facets.append((lower[k], upper[n], upper[k]))
        # The base faces -z: seen from below the sectors run clockwise in x-y.
        facets.append((centre, base[0][n], base[0][k]))
        for inner, outer in zip(base, base[1:]):
            facets.append((inner[k], outer[n], outer[k]))
            facets.append((inner[k], inner[n], outer[n]))
    return facets


def sub(a, b):
    return (a[0] - b[0], a[1] - b[1], a[2] - b[2])


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def unit_normal(a, b, c):
    n = cross(sub(b, a), sub(c, a))
    length = math.sqrt(sum(x * x for x in n))
    return tuple(x / length for x in n)


def signed_volume(facets):
    return sum(a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0])
               + a[2] * (b[0] * c[1] - b[1] * c[0]) for a, b, c in facets) / 6.0


def write_binary_stl(path, facets):
    header = b"Quorvex default cone".ljust(80, b" ")
    data = bytearray(header)
    data += struct.pack("<I", len(facets))
    for a, b, c in facets:
        data += struct.pack("<3f", *unit_normal(a, b, c))
        for p in (a, b, c):
            data += struct.pack("<3f", *p)
        data += struct.pack("<H", 0)
    Path(path).write_bytes(bytes(data))


def main():
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "Resources" / "cone.stl"
    facets = cone_facets()
    if signed_volume(facets) <= 0:
        raise SystemExit("cone facets are wound inwards")
    out.parent.mkdir(parents=True, exist_ok=True)
    write_binary_stl(out, facets)
    print(f"{out}: {len(facets)} facets")


if __name__ == "__main__":
    main()
