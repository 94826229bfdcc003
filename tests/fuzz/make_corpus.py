#!/usr/bin/env python3
"""Writes the seed corpus of the importer fuzzers: small valid and broken STL and OBJ files."""
import math
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))
TETRA = [((1, 1, 1), (1, -1, -1), (-1, 1, -1)), ((1, 1, 1), (-1, -1, 1), (1, -1, -1)),
         ((1, 1, 1), (-1, 1, -1), (-1, -1, 1)), ((1, -1, -1), (-1, -1, 1), (-1, 1, -1))]


def binary_stl(facets, header=b"quorvex seed", count=None):
    out = header.ljust(80, b" ")[:80] + struct.pack("<I", len(facets) if count is None else count)
    for tri in facets:
        out += struct.pack("<3f", 0, 0, 0)
        for v in tri:
            out += struct.pack("<3f", *v)
        out += b"\0\0"
    return out


def ascii_stl(facets, name="seed", one_line=False):
    lines = [f"solid {name}"]
    for tri in facets:
        body = ["facet normal 0 0 0", "outer loop"] + [f"vertex {x} {y} {z}" for x, y, z in tri] + ["endloop", "endfacet"]
        lines += [" ".join(body)] if one_line else body
    lines.append(f"endsolid {name}")
    return ("\n".join(lines) + "\n").encode()


def write(folder, name, data):
    path = os.path.join(here, "corpus", folder, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


stl = {
    "binary_tetra": binary_stl(TETRA),
    "binary_header_solid": binary_stl(TETRA, header=b"solid but binary"),
    "binary_lying_count": binary_stl(TETRA, count=1000),
    "binary_truncated": binary_stl(TETRA)[:150],
    "binary_header_only": binary_stl([]),
    "binary_nan": binary_stl([((math.nan, 0, 0), (1, 0, 0), (0, 1, 0))] + TETRA),
    "binary_degenerate": binary_stl([((0, 0, 0), (0, 0, 0), (1, 1, 1))] * 3 + TETRA),
    "ascii_tetra": ascii_stl(TETRA),
    "ascii_one_line_facets": ascii_stl(TETRA, one_line=True),
    "ascii_two_solids": ascii_stl(TETRA[:2], "a") + ascii_stl(TETRA[2:], "b"),
    "ascii_truncated": ascii_stl(TETRA)[:200],
    "ascii_single_triangle": ascii_stl(TETRA[:1]),
    "ascii_open_square": ascii_stl([((0, 0, 0), (1, 0, 0), (1, 1, 0)), ((0, 0, 0), (1, 1, 0), (0, 1, 0))]),
    "ascii_near_edges": ascii_stl([((0, 0, 0), (1, 0, 0), (0, 1, 0)), ((1.000001, 0, 0), (0, 0, 0), (0, -1, 0))]),
    "ascii_inf": ascii_stl([((math.inf, 0, 0), (1, 0, 0), (0, 1, 0))]),
    "empty": b"",
    "garbage": bytes(range(256)),
}
obj = {
    "triangle": "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n",
    "quad": "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n",
    "negative_indices": "v 0 0 0\nv 1 0 0\nv 0 1 0\nf -3 -2 -1\n",
    "slashes": "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvn 0 0 1\nf 1/1/1 2/1/1 3/1/1\nf 1//1 3//1 2//1\n",
    "pentagon": "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 2 0\nf 1 2 3 4 5\n",
    "two_corners": "v 0 0 0\nv 1 0 0\nf 1 2\n",
    "index_zero": "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 0 1 2\n",
    "out_of_range": "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4\n",
    "huge_index": "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 99999999999\n",
    "no_line_end": "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3",
    "groups_and_comments": "# c\no thing\ng part\ns 1\nusemtl m\nmtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 3 2\nf 1 2 4\nf 1 4 3\nf 2 3 4\n",
    "short_vertex": "v 1 2\nv 1 2 \nv 0 0 0\nf 1 2 3\n",
    "crlf": "v 0 0 0\r\nv 1 0 0\r\nv 0 1 0\r\nf 1 2 3\r\n",
    "long_line": "v " + "1" * 5000 + " 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n",
    "empty": "",
}
for name, data in stl.items():
    write("stl", name + ".stl", data)
for name, data in obj.items():
    write("obj", name + ".obj", data)
