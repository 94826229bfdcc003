#!/usr/bin/env python3
"""Runs the Laplacian types over every closed mesh in a folder and says which results are sound.

usage: bench/fairing_soundness.py run MESH_JOB RECORD.jsonl [MESH_DIR] [--keep DIR] [--sizes 2,3,4,8] [--types 2,3,4] [--only FILE,FILE]
       bench/fairing_soundness.py table BEFORE.jsonl [AFTER.jsonl [PLAIN.jsonl]]

`run` imports every mesh once (mesh_job --job none --export) as the reference, then runs
`mesh_job --job subdivide` for every type and N, exports the result as ASCII STL (exact single
precision) and writes one JSON record per request: refused (with the message), blown up or sound,
and the figures behind that:
  - diagonal: the result's bounding-box diagonal over the input's;
  - volume: the result's signed volume over the input's;
  - overshoot: how far the farthest vertex lies outside the input's bounding box, over the box's
    largest side;
  - folds: pairs of neighbouring faces whose normals are more than 120 degrees apart;
  - sha256 of the exported file, so that two records show which results changed at all.
A result is blown up when the diagonal grows by more than 1.5 times, the volume changes sign or by
more than 100 %, or the overshoot exceeds 0.5. `--keep DIR` keeps the exported files.

`table` prints the counts per type (and, with two records, before and after side by side), the
fold counts (beside those of "No smoothing" from a PLAIN record made with `run ... --types 0`),
and the requests whose answer changed in kind.
"""
import hashlib
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile

TYPE_NAMES = {0: "No smoothing", 2: "Laplacian 1", 3: "Laplacian 2", 4: "Laplacian 3"}


def read_stl(path):
    """Faces as index triples over vertices merged by their exact coordinates (the writer keeps
    single precision exactly)."""
    index = {}
    vertices = []
    faces = []
    corner = []
    with open(path) as f:
        for line in f:
            s = line.split()
            if s and s[0] == "vertex":
                key = (s[1], s[2], s[3])
                i = index.get(key)
                if i is None:
                    i = index[key] = len(vertices)
                    vertices.append((float(s[1]), float(s[2]), float(s[3])))
                corner.append(i)
                if len(corner) == 3:
                    faces.append(tuple(corner))
                    corner = []
    return vertices, faces


def box(vertices):
    lo = [min(v[k] for v in vertices) for k in range(3)]
    hi = [max(v[k] for v in vertices) for k in range(3)]
    return lo, hi


def sub(a, b):
    return (a[0] - b[0], a[1] - b[1], a[2] - b[2])


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def dot(a, b):
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]


def volume(vertices, faces):
    return sum(dot(vertices[a], cross(vertices[b], vertices[c])) for a, b, c in faces) / 6.0


def folds(vertices, faces):
    """Edges with exactly two faces whose unit normals have a dot product below cos(120 deg)."""
    normals = []
    for a, b, c in faces:
        n = cross(sub(vertices[b], vertices[a]), sub(vertices[c], vertices[a]))
        length = math.sqrt(dot(n, n))
        normals.append((n[0] / length, n[1] / length, n[2] / length) if length > 0 else None)
    edges = {}
    for i, (a, b, c) in enumerate(faces):
        for x, y in ((a, b), (b, c), (c, a)):
            edges.setdefault((min(x, y), max(x, y)), []).append(i)
    count = 0
    for users in edges.values():
        if len(users) == 2:
            p, q = normals[users[0]], normals[users[1]]
            if p is not None and q is not None and dot(p, q) < -0.5:
                count += 1
    return count


def measure(reference, vertices, faces):
    lo, hi = reference["box"]
    rlo, rhi = box(vertices)
    largest = max(hi[k] - lo[k] for k in range(3))
    outside = max(max(lo[k] - rlo[k], rhi[k] - hi[k]) for k in range(3))
    diagonal = math.dist(rlo, rhi) / math.dist(lo, hi)
    vol = volume(vertices, faces) / reference["volume"] if reference["volume"] != 0 else float("nan")
    return {"diagonal": diagonal, "volume": vol, "overshoot": max(0.0, outside) / largest,
            "folds": folds(vertices, faces)}


def blown_up(m):
    return m["diagonal"] > 1.5 or not (0 < m["volume"] <= 2.0) or m["overshoot"] > 0.5


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def run_job(binary, args):
    out = subprocess.run([binary] + args, capture_output=True, text=True)
    lines = [json.loads(l) for l in out.stdout.splitlines() if l.startswith("{")]
    return out.returncode, lines, out.stderr.strip()


def run(binary, record_path, folder, keep, sizes, types, only):
    with tempfile.TemporaryDirectory() as tmp, open(record_path, "w") as record:
        for name in sorted(os.listdir(folder)):
            if not name.lower().endswith((".stl", ".obj")) or (only and name not in only):
                continue
            path = os.path.join(folder, name)
            ref_path = os.path.join(tmp, "input.stl")
            code, _, why = run_job(binary, [path, "--export", ref_path])
            if code != 0:
                print(f"{name}: not imported ({why})", file=sys.stderr)
                continue
            vertices, faces = read_stl(ref_path)
            reference = {"box": box(vertices), "volume": volume(vertices, faces)}
            for n in sizes:
                for t in types:
                    out_path = os.path.join(tmp, "result.stl")
                    if os.path.exists(out_path):
                        os.remove(out_path)
                    code, lines, why = run_job(binary, [path, "--job", "subdivide", "--set", f"subdivisionType={t}",
                                                        "--set", f"edgeSubdivisionCount={n}", "--export", out_path])
                    entry = {"mesh": name, "type": t, "n": n}
                    job = [l for l in lines if l.get("stage") == "subdivide"]
                    if job and "error" in job[-1]:
                        entry.update(status="refused", error=job[-1]["error"])
                        if job[-1]["error"].startswith("The mesh") or "manifold" in job[-1]["error"]:
                            entry["status"] = "input refused"
                    elif code != 0:
                        entry.update(status="failed", error=why)
                    else:
                        entry["seconds"] = job[-1]["seconds"] if job else None
                        rv, rf = read_stl(out_path)
                        entry.update(measure(reference, rv, rf))
                        entry["status"] = "blown up" if blown_up(entry) else "sound"
                        entry["sha256"] = sha256(out_path)
                        if keep:
                            os.makedirs(keep, exist_ok=True)
                            shutil.copy(out_path, os.path.join(keep, f"{name}.t{t}.n{n}.stl"))
                    record.write(json.dumps(entry) + "\n")
                    record.flush()
                    print(f"{name} type {t} N {n}: {entry['status']}"
                          + (f" ({entry['error']})" if "error" in entry else
                             f" diag {entry['diagonal']:.3f} vol {entry['volume']:.3f} out {entry['overshoot']:.3f}"
                             f" folds {entry['folds']}"), file=sys.stderr)


def load(path):
    with open(path) as f:
        return [json.loads(l) for l in f if l.strip()]


def is_guard(r):
    return "ran wild" in r.get("error", "")


def table(before_path, after_path, plain_path=None):
    runs = [("before", load(before_path))] + ([("after", load(after_path))] if after_path else [])
    keyed = [{(r["mesh"], r["type"], r["n"]): r for r in records if r["status"] != "input refused"}
             for _, records in runs]
    plain = {(r["mesh"], r["n"]): r for r in load(plain_path)} if plain_path else {}
    both = [k for k in keyed[0] if all(k in kr and "folds" in kr[k] for kr in keyed)]
    print("| type | run | requests | blown up, answered as success | refused as ran wild | refused, other error |"
          " sound | folds in answered meshes | folds where both runs answered |" + (" same, No smoothing |" if plain else ""))
    print("|---|---|---|---|---|---|---|---|---|" + ("---|" if plain else ""))
    for t in (2, 3, 4):
        for (label, _), kr in zip(runs, keyed):
            rows = [r for k, r in kr.items() if k[1] == t]
            if not rows:
                continue
            blown = sum(r["status"] == "blown up" for r in rows)
            guard = sum(is_guard(r) for r in rows)
            other = sum(r["status"] in ("refused", "failed") and not is_guard(r) for r in rows)
            sound = sum(r["status"] == "sound" for r in rows)
            folds = sum(r.get("folds", 0) for r in rows)
            shared = sum(kr[k]["folds"] for k in both if k[1] == t)
            reference = sum(plain[(k[0], k[2])]["folds"] for k in both if k[1] == t and (k[0], k[2]) in plain)
            print(f"| {TYPE_NAMES[t]} | {label} | {len(rows)} | {blown} | {guard} | {other} | {sound} | {folds} |"
                  f" {shared} |" + (f" {reference} |" if plain else ""))
    print()
    print("| mesh | type | N | " + " | ".join(label for label, _ in runs) + " |")
    print("|---|---|---|" + "---|" * len(runs))

    def cell(r):
        if r is None:
            return "-"
        if "error" in r:
            return f"{'ran wild' if is_guard(r) else 'refused'}: {r['error'][:70]}"
        return (f"{r['status']}, diag x{r['diagonal']:.2f}, vol x{r['volume']:.2f}, out {r['overshoot']:.2f}, "
                f"{r['folds']} folds")

    for key in sorted(keyed[0], key=lambda k: (k[0], k[1], k[2])):
        rs = [k.get(key) for k in keyed]
        changed = len(rs) > 1 and (rs[1] is None or rs[0]["status"] != rs[1]["status"] or
                                   ("error" in rs[0]) != ("error" in rs[1]))
        if len(rs) == 1 or changed:
            print(f"| {key[0]} | {TYPE_NAMES[key[1]]} | {key[2]} | " + " | ".join(cell(r) for r in rs) + " |")
    if len(runs) > 1:
        same = sorted({k[0] for k in keyed[0] if k in keyed[1] and keyed[0][k].get("sha256") and
                       keyed[0][k].get("sha256") == keyed[1][k].get("sha256")})
        identical = [m for m in same if all(keyed[0][k].get("sha256") == keyed[1].get(k, {}).get("sha256")
                                            for k in keyed[0] if k[0] == m)]
        print()
        print(f"Meshes whose every result is byte-identical in both runs: {', '.join(identical) or 'none'}.")


def main():
    args = sys.argv[1:]
    if not args or args[0] not in ("run", "table"):
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    if args[0] == "table":
        table(args[1], args[2] if len(args) > 2 else None, args[3] if len(args) > 3 else None)
        return
    keep = None
    only = None
    sizes = [2, 3, 4, 8]
    types = [2, 3, 4]
    rest = []
    i = 1
    while i < len(args):
        if args[i] == "--keep":
            keep = args[i + 1]
            i += 2
        elif args[i] == "--sizes":
            sizes = [int(x) for x in args[i + 1].split(",")]
            i += 2
        elif args[i] == "--only":
            only = args[i + 1].split(",")
            i += 2
        elif args[i] == "--types":
            types = [int(x) for x in args[i + 1].split(",")]
            i += 2
        else:
            rest.append(args[i])
            i += 1
    folder = rest[2] if len(rest) > 2 else os.path.join(os.path.dirname(__file__), "..", "..", "shared", "meshes")
    run(rest[0], rest[1], folder, keep, sizes, types, only)


if __name__ == "__main__":
    main()
