#!/usr/bin/env python3
"""Writes the hostile mesh and data files beside this script: each is small and breaks one
rule a reader must check (a count larger than the bytes that follow, a truncated binary body,
a triangle index beyond the vertices, a non-finite coordinate, a bad magic). Run it again after
changing a case; the files are committed."""
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))


def write(name, data):
    with open(os.path.join(here, name), "wb") as f:
        f.write(data.encode() if isinstance(data, str) else data)


ply_head = "ply\nformat binary_little_endian 1.0\nelement vertex {}\nproperty float x\nproperty float y\nproperty float z\n" \
           "element face {}\nproperty list uchar int vertex_indices\nend_header\n"
tri = struct.pack("<9f", 0, 0, 0, 1, 0, 0, 0, 1, 0) + struct.pack("<B3i", 3, 0, 1, 2)
write("ply-truncated-binary.ply", ply_head.format(3, 1).encode() + tri[:20])
write("ply-count-past-end.ply", ply_head.format(4000000000, 1).encode() + tri[:64])
write("ply-list-past-end.ply", ply_head.format(3, 1).encode() + tri[:36] + struct.pack("<B2i", 200, 0, 1))
write("ply-index-beyond.ply", "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
      "element face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 7\n")
write("ply-nonfinite.ply", "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
      "element face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 0\nnan 0 0\n0 1 0\n3 0 1 2\n")

record = struct.pack("<12f", 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0) + b"\0\0"
write("stl-truncated-binary.stl", b"\0" * 80 + struct.pack("<I", 12) + record * 2)
write("stl-count-past-end.stl", b"\0" * 80 + struct.pack("<I", 0xFFFFFFF0) + record)
write("stl-nonfinite.stl", b"\0" * 80 + struct.pack("<I", 1) + struct.pack("<12f", 0, 0, 1, float("inf"), 0, 0, 1, 0, 0, 0, 1, 0) + b"\0\0")

write("off-count-past-end.off", "OFF\n100000000 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n")
write("off-index-beyond.off", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 3\n")

write("obj-index-beyond.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 9\n")
write("obj-nonfinite.obj", "v 0 0 0\nv inf 0 0\nv 0 1 0\nf 1 2 3\n")

vtk_head = "# vtk DataFile Version 3.0\nhostile\nBINARY\nDATASET POLYDATA\n"
write("vtk-count-past-end.vtk", vtk_head.encode() + b"POINTS 1000000000 float\n" + struct.pack(">9f", 0, 0, 0, 1, 0, 0, 0, 1, 0))
write("vtk-truncated-binary.vtk", vtk_head.encode() + b"POINTS 3 float\n" + struct.pack(">9f", 0, 0, 0, 1, 0, 0, 0, 1, 0) +
      b"\nPOLYGONS 1 4\n" + struct.pack(">2i", 3, 0))
write("vtk-index-beyond.vtk", "# vtk DataFile Version 3.0\nhostile\nASCII\nDATASET POLYDATA\nPOINTS 3 float\n0 0 0 1 0 0 0 1 0\n"
      "POLYGONS 1 4\n3 0 1 5\n")

write("surf-count-past-end.surf", "surf 1\nvertices 100000000\n0 0 0\n")
write("surf-index-beyond.surf", "surf 1\nvertices 3\n0 0 0\n1 0 0\n0 1 0\ntriangles 1\n0 1 3\n")
write("grid-count-past-end.grid", "grid 1\nsize 100000 100000\nspacing 1 1\norigin 0 0\nheights\n0 0 0 0\n")
write("grid-nonfinite.grid", "grid 1\nsize 2 2\nspacing 1 1\norigin 0 0\nheights\n0 inf\n0 0\n")


def text(s):
    return struct.pack("<I", len(s)) + s.encode()


identity = struct.pack("<16d", *[1.0 if r == c else 0.0 for r in range(4) for c in range(4)])


def mesh_item(vertices, triangles, vertex_count=None):
    payload = text("m") + identity + struct.pack("<3I", len(vertices) if vertex_count is None else vertex_count, len(triangles), 0)
    for v in vertices:
        payload += struct.pack("<3d", *v)
    for t in triangles:
        payload += struct.pack("<3i", *t)
    payload += text("")
    return struct.pack("<IQ", 1, len(payload)) + payload


def vnt(items, magic=b"VNTDATA\0"):
    return magic + struct.pack("<II", 1, len(items)) + b"".join(items)


triangle = [(0, 0, 0), (1, 0, 0), (0, 1, 0)]
write("vnt-wrong-magic.vnt", vnt([mesh_item(triangle, [(0, 1, 2)])], magic=b"VNTDATX\0"))
write("vnt-length-past-end.vnt", b"VNTDATA\0" + struct.pack("<II", 1, 1) + struct.pack("<IQ", 1, 1 << 40) + b"\0" * 16)
write("vnt-count-past-end.vnt", vnt([mesh_item(triangle, [(0, 1, 2)], vertex_count=4000000000)]))
write("vnt-items-past-end.vnt", b"VNTDATA\0" + struct.pack("<II", 1, 4000000000) + b"\0" * 12)
write("vnt-index-beyond.vnt", vnt([mesh_item(triangle, [(0, 1, 9)])]))
write("vnt-nonfinite.vnt", vnt([mesh_item([(0, 0, 0), (float("nan"), 0, 0), (0, 1, 0)], [(0, 1, 2)])]))
