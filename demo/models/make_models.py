#!/usr/bin/env python3
"""Writes the demo's sample models: pump.gltf (+ pump.bin), table.obj (+ table.mtl) and
bracket.stl. Standard library only; run it from anywhere, it writes beside itself.

    python3 demo/models/make_models.py
"""

import base64
import json
import math
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


class Mesh:
    """Triangles with flat or smooth normals, vertices shared within one face or ring."""

    def __init__(self):
        self.positions = []
        self.normals = []
        self.indices = []

    def vertex(self, p, n):
        self.positions.append(tuple(float(c) for c in p))
        self.normals.append(tuple(float(c) for c in n))
        return len(self.positions) - 1

    def quad(self, a, b, c, d, n):
        i = [self.vertex(p, n) for p in (a, b, c, d)]
        self.indices += [i[0], i[1], i[2], i[0], i[2], i[3]]

    def box(self, lo, hi):
        x0, y0, z0 = lo
        x1, y1, z1 = hi
        self.quad((x0, y0, z1), (x1, y0, z1), (x1, y1, z1), (x0, y1, z1), (0, 0, 1))
        self.quad((x1, y0, z0), (x0, y0, z0), (x0, y1, z0), (x1, y1, z0), (0, 0, -1))
        self.quad((x1, y0, z1), (x1, y0, z0), (x1, y1, z0), (x1, y1, z1), (1, 0, 0))
        self.quad((x0, y0, z0), (x0, y0, z1), (x0, y1, z1), (x0, y1, z0), (-1, 0, 0))
        self.quad((x0, y1, z1), (x1, y1, z1), (x1, y1, z0), (x0, y1, z0), (0, 1, 0))
        self.quad((x0, y0, z0), (x1, y0, z0), (x1, y0, z1), (x0, y0, z1), (0, -1, 0))

    def cylinder(self, centre, axis, radius, start, end, segments=32):
        """A closed cylinder along axis 0 (x), 1 (y) or 2 (z), from start to end on it."""
        u, v = (axis + 1) % 3, (axis + 2) % 3

        def at(angle, along):
            p = list(centre)
            p[u] += radius * math.cos(angle)
            p[v] += radius * math.sin(angle)
            p[axis] = along
            return p

        def radial(angle):
            n = [0.0, 0.0, 0.0]
            n[u], n[v] = math.cos(angle), math.sin(angle)
            return n

        side = []
        for i in range(segments + 1):
            a = 2 * math.pi * i / segments
            side.append((self.vertex(at(a, start), radial(a)), self.vertex(at(a, end), radial(a))))
        for i in range(segments):
            (a0, a1), (b0, b1) = side[i], side[i + 1]
            self.indices += [a0, b0, b1, a0, b1, a1]
        for along, sign in ((end, 1.0), (start, -1.0)):
            n = [0.0, 0.0, 0.0]
            n[axis] = sign
            middle = list(centre)
            middle[axis] = along
            m = self.vertex(middle, n)
            ring = [self.vertex(at(2 * math.pi * i / segments, along), n) for i in range(segments)]
            for i in range(segments):
                p, q = ring[i], ring[(i + 1) % segments]
                self.indices += [m, p, q] if sign > 0 else [m, q, p]

    def triangles(self):
        for k in range(0, len(self.indices), 3):
            yield [self.positions[i] for i in self.indices[k:k + 3]]


def face_normal(a, b, c):
    u = [b[i] - a[i] for i in range(3)]
    v = [c[i] - a[i] for i in range(3)]
    n = [u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]]
    length = math.sqrt(sum(x * x for x in n)) or 1.0
    return [x / length for x in n]


def write_gltf():
    """A small pump unit, about a metre long: named nodes, a node tree with transforms,
    materials with base colours, and a non-ASCII name."""
    frame = Mesh()
    frame.box((-0.55, 0.0, -0.25), (0.55, 0.08, 0.25))
    housing = Mesh()
    housing.cylinder((0, 0, 0), 2, 0.17, -0.12, 0.12)
    motor = Mesh()
    motor.cylinder((0, 0, 0), 0, 0.13, 0.0, 0.42)
    flange = Mesh()
    flange.cylinder((0, 0, 0), 1, 0.07, 0.0, 0.16, 24)
    flange.cylinder((0, 0, 0), 1, 0.11, 0.16, 0.2, 24)

    meshes = [("Frame mesh", frame, 0), ("Housing mesh", housing, 1), ("Motor mesh", motor, 2),
              ("Flange mesh", flange, 3)]
    materials = [("Painted steel", [0.30, 0.34, 0.40, 1.0]),
                 ("Pump red", [0.78, 0.12, 0.10, 1.0]),
                 ("Motor blue", [0.12, 0.28, 0.66, 1.0]),
                 ("Brass", [0.85, 0.65, 0.22, 1.0])]

    blob = bytearray()
    views, accessors, gltf_meshes = [], [], []
    for name, mesh, material in meshes:
        def add(data, target):
            while len(blob) % 4:
                blob.append(0)
            views.append({"buffer": 0, "byteOffset": len(blob), "byteLength": len(data),
                          "target": target})
            blob.extend(data)
            return len(views) - 1

        pos = b"".join(struct.pack("<3f", *p) for p in mesh.positions)
        nor = b"".join(struct.pack("<3f", *n) for n in mesh.normals)
        idx = b"".join(struct.pack("<H", i) for i in mesh.indices)
        lo = [min(p[i] for p in mesh.positions) for i in range(3)]
        hi = [max(p[i] for p in mesh.positions) for i in range(3)]
        accessors.append({"bufferView": add(pos, 34962), "componentType": 5126,
                          "count": len(mesh.positions), "type": "VEC3", "min": lo, "max": hi})
        accessors.append({"bufferView": add(nor, 34962), "componentType": 5126,
                          "count": len(mesh.normals), "type": "VEC3"})
        accessors.append({"bufferView": add(idx, 34963), "componentType": 5123,
                          "count": len(mesh.indices), "type": "SCALAR"})
        first = len(accessors) - 3
        gltf_meshes.append({"name": name, "primitives": [{
            "attributes": {"POSITION": first, "NORMAL": first + 1},
            "indices": first + 2, "material": material}]})

    # The housing sits in the middle; the motor is turned 180 degrees about y on its node, so
    # that its mesh (drawn along +x) reaches out to the left; the flange hangs under a group.
    half_turn = [0.0, 1.0, 0.0, 0.0]
    nodes = [
        {"name": "Pump unit", "children": [1, 2, 3, 4]},
        {"name": "Base frame", "mesh": 0},
        {"name": "Pump housing", "mesh": 1, "translation": [0.25, 0.28, 0.0]},
        {"name": "Motor", "mesh": 2, "translation": [0.08, 0.28, 0.0], "rotation": half_turn},
        {"name": "Outlet", "children": [5], "translation": [0.25, 0.45, 0.0]},
        {"name": "Flansch Ø80", "mesh": 3},
    ]
    document = {
        "asset": {"version": "2.0", "generator": "korvane make_models.py"},
        "scene": 0,
        "scenes": [{"name": "Pump", "nodes": [0]}],
        "nodes": nodes,
        "meshes": gltf_meshes,
        "materials": [{"name": n, "pbrMetallicRoughness": {
            "baseColorFactor": c, "metallicFactor": 0.2, "roughnessFactor": 0.6}}
            for n, c in materials],
        "buffers": [{"uri": "pump.bin", "byteLength": len(blob)}],
        "bufferViews": views,
        "accessors": accessors,
    }
    with open(os.path.join(HERE, "pump.bin"), "wb") as f:
        f.write(blob)
    with open(os.path.join(HERE, "pump.gltf"), "w", encoding="utf-8") as f:
        json.dump(document, f, ensure_ascii=False, indent=1)
        f.write("\n")


def write_obj():
    """A work table in groups, about 1.2 m long, with materials from table.mtl and no normals,
    so that the reader makes them."""
    parts = [("Table top", "Oak", [((-0.6, 0.72, -0.35), (0.6, 0.76, 0.35))])]
    for k, (x, z) in enumerate(((-0.55, -0.3), (0.55, -0.3), (0.55, 0.3), (-0.55, 0.3))):
        parts.append(("Leg %d" % (k + 1), "Steel",
                      [((x - 0.025, 0.0, z - 0.025), (x + 0.025, 0.72, z + 0.025))]))
    parts.append(("Drawer", "Green", [((-0.25, 0.58, -0.3), (0.25, 0.72, 0.31))]))
    lines = ["# A work table: korvane make_models.py", "mtllib table.mtl"]
    base = 1
    for name, material, boxes in parts:
        lines += ["g " + name, "usemtl " + material]
        for lo, hi in boxes:
            mesh = Mesh()
            mesh.box(lo, hi)
            # Corners once each: the faces share them, as in files that CAD tools write.
            corners = sorted(set(mesh.positions))
            lines += ["v %.4f %.4f %.4f" % p for p in corners]
            for tri in mesh.triangles():
                lines.append("f " + " ".join(str(base + corners.index(p)) for p in tri))
            base += len(corners)
    with open(os.path.join(HERE, "table.obj"), "w") as f:
        f.write("\n".join(lines) + "\n")
    mtl = ["# Materials of table.obj",
           "newmtl Oak", "Kd 0.72 0.52 0.30", "",
           "newmtl Steel", "Kd 0.55 0.57 0.60", "",
           "newmtl Green", "Kd 0.20 0.55 0.30"]
    with open(os.path.join(HERE, "table.mtl"), "w") as f:
        f.write("\n".join(mtl) + "\n")


def write_stl():
    """An angle bracket of 40 mm, in millimetres, as binary STL: one part, no names; z up,
    as CAD programs write STL."""
    mesh = Mesh()
    mesh.box((0, 0, 0), (40, 30, 4))
    mesh.box((0, 0, 4), (4, 30, 40))
    mesh.cylinder((22, 15, 0), 2, 6, 4, 7, 24)
    triangles = list(mesh.triangles())
    data = bytearray(b"korvane make_models.py".ljust(80, b" "))
    data += struct.pack("<I", len(triangles))
    for tri in triangles:
        data += struct.pack("<3f", *face_normal(*tri))
        for p in tri:
            data += struct.pack("<3f", *p)
        data += struct.pack("<H", 0)
    with open(os.path.join(HERE, "bracket.stl"), "wb") as f:
        f.write(data)


if __name__ == "__main__":
    write_gltf()
    write_obj()
    write_stl()
