#!/usr/bin/env python3
""""No smoothing" N = 8 against Modified butterfly's 3 passes, the same output size, mesh by mesh.

    bench/grid_vs_butterfly.py MESH_JOB [MESH_JOB_BEFORE] [--meshes DIR] [--repeat K] [--n N]

For every mesh: the fastest of K requests in one process (mesh_job --repeat K, the first run
dropped), with the refinement stage, and the peak resident memory of one request alone in a fresh
process (/usr/bin/time -v) per output face. The two requests of a mesh run one right after the
other, so that they see the same load. With MESH_JOB_BEFORE the "No smoothing" row is also run
with that build. Prints a Markdown table.
"""
import argparse
import json
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def run_job(mesh_job, mesh, settings, repeat):
    args = [mesh_job, mesh, "--job", "subdivide", "--repeat", str(repeat)]
    for s in settings:
        args += ["--set", s]
    out = subprocess.run(args, capture_output=True, text=True)
    if out.returncode != 0:
        return None
    runs = [json.loads(line) for line in out.stdout.splitlines() if '"stage":"subdivide"' in line]
    runs = runs[1:] or runs
    return min(runs, key=lambda r: r["seconds"])


def peak_kb(mesh_job, mesh, settings):
    args = ["/usr/bin/time", "-v", mesh_job, mesh, "--job", "subdivide"]
    for s in settings:
        args += ["--set", s]
    out = subprocess.run(args, capture_output=True, text=True)
    m = re.search(r"Maximum resident set size \(kbytes\): (\d+)", out.stderr)
    return int(m.group(1)) if m else None


def import_peak_kb(mesh_job, mesh):
    out = subprocess.run(["/usr/bin/time", "-v", mesh_job, mesh], capture_output=True, text=True)
    m = re.search(r"Maximum resident set size \(kbytes\): (\d+)", out.stderr)
    return int(m.group(1)) if m else None


def main():
    p = argparse.ArgumentParser()
    p.add_argument("mesh_job")
    p.add_argument("before", nargs="?")
    p.add_argument("--meshes", default=os.path.join(HERE, "..", "..", "shared", "meshes"))
    p.add_argument("--repeat", type=int, default=8)
    p.add_argument("--n", type=int, default=8)
    a = p.parse_args()

    grid = ["subdivisionType=0", f"edgeSubdivisionCount={a.n}"]
    butterfly = ["subdivisionType=1", "subdivisionCount=3"]
    roads = [("after", a.mesh_job)] + ([("before", a.before)] if a.before else [])
    print("| mesh | faces out | request | build | total ms | refinement ms | ratio to butterfly | "
          "peak RSS MB | request's own MB | bytes per output face |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for name in sorted(os.listdir(a.meshes)):
        mesh = os.path.join(a.meshes, name)
        if not name.lower().endswith((".stl", ".obj")):
            continue
        base = import_peak_kb(a.mesh_job, mesh)
        b = run_job(a.mesh_job, mesh, butterfly, a.repeat)
        if b is None:
            print(f"| {name} | | refused | | | | | | | |")
            continue
        rows = []
        for label, job in roads:
            g = run_job(job, mesh, grid, a.repeat)
            if g is None:
                continue
            rows.append((f"No smoothing, N = {a.n}", label, g, peak_kb(job, mesh, grid)))
        rows.append(("Butterfly x3", "after", b, peak_kb(a.mesh_job, mesh, butterfly)))
        for request, label, r, kb in rows:
            own = (kb - base) if kb and base else None
            per_face = own * 1024 / r["faces_out"] if own is not None else None
            refinement = r.get("refinement_s")
            print(f"| {name} | {r['faces_out']} | {request} | {label} | {r['seconds'] * 1e3:.1f} | "
                  f"{'' if refinement is None else f'{refinement * 1e3:.1f}'} | {r['seconds'] / b['seconds']:.2f} | "
                  f"{kb / 1024:.1f} | {'' if own is None else f'{own / 1024:.1f}'} | "
                  f"{'' if per_face is None else f'{per_face:.0f}'} |")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
