#!/usr/bin/env python3
"""Runs mesh_job over every mesh in a folder and prints Markdown tables of the figures.

usage: bench/mesh_jobs_table.py MESH_JOB_BINARY [MESH_DIR]            whole jobs (import, search, butterfly, export)
       bench/mesh_jobs_table.py --stages MESH_JOB_BINARY [MESH_DIR]   where a subdivision request spends its time
"""
import json
import os
import subprocess
import sys
import tempfile


def stages(binary, args):
    out = subprocess.run([binary] + args, capture_output=True, text=True)
    if out.returncode != 0:
        return None
    return [json.loads(line) for line in out.stdout.splitlines() if line.startswith("{")]


def ms(stage):
    return f"{stage['seconds'] * 1000:.1f}"


STAGES = ["check", "copy", "sharp_edges", "vgs", "extensions", "refinement", "scaling", "smoothing", "unscaling",
          "stripping", "result_check"]


def stage_rows(binary, folder):
    """One row per closed mesh and request: the time of every stage of the request, in ms."""
    requests = [("No smoothing, N = 8", "subdivide", ["--set", "subdivisionType=0", "--set", "edgeSubdivisionCount=8"]),
                ("L2 road, nothing moved, N = 8", "pipeline",
                 ["--set", "subdivisionType=3", "--set", "edgeSubdivisionCount=8"]),
                ("Butterfly x3", "subdivide", ["--set", "subdivisionType=1", "--set", "subdivisionCount=3"])]
    print("| mesh | faces | request | total ms | " + " | ".join(s.replace("_", " ") for s in STAGES) +
          " | faces out | M faces/s |")
    print("|---|---|---|---|" + "---|" * len(STAGES) + "---|---|")
    for name in sorted(os.listdir(folder)):
        if not name.lower().endswith((".stl", ".obj")):
            continue
        path = os.path.join(folder, name)
        check = subprocess.run([binary, path, "--job", "subdivide", "--set", "subdivisionType=0",
                                "--set", "edgeSubdivisionCount=2"], capture_output=True, text=True)
        if check.returncode != 0:
            lines = [json.loads(l) for l in check.stdout.splitlines() if l.startswith("{")]
            why = lines[-1].get("error", "import failed") if len(lines) > 1 else "import failed"
            print(f"| {name} | | refused: {why} |" + " |" * (len(STAGES) + 3))
            continue
        for label, job, args in requests:
            run = stages(binary, [path, "--job", job, "--repeat", "2"] + args)
            if run is None:
                print(f"| {name} | | {label}: failed |" + " |" * (len(STAGES) + 3))
                continue
            line = min(run[1:], key=lambda l: l["seconds"])
            cells = [f"{line[s + '_s'] * 1000:.1f}" if s + "_s" in line else "" for s in STAGES]
            rate = line["faces_out"] / line["seconds"] / 1e6
            print(f"| {name} | {line['faces_in']} | {label} | {line['seconds'] * 1000:.1f} | " + " | ".join(cells) +
                  f" | {line['faces_out']} | {rate:.1f} |")


def main():
    args = sys.argv[1:]
    by_stage = bool(args) and args[0] == "--stages"
    if by_stage:
        args = args[1:]
    binary = args[0]
    folder = args[1] if len(args) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "shared", "meshes")
    if by_stage:
        stage_rows(binary, folder)
        return
    print("| mesh | faces | import ms | neighbours serial ms | neighbours parallel ms | butterfly x1 ms (faces) | butterfly x3 ms (faces) | export OBJ of x1 ms | export STL of x3 ms | peak RSS MB |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    with tempfile.TemporaryDirectory() as tmp:
        for name in sorted(os.listdir(folder)):
            if not name.lower().endswith((".stl", ".obj")):
                continue
            path = os.path.join(folder, name)
            serial = stages(binary, [path, "--job", "neighbors-serial"])
            if serial is None:
                print(f"| {name} | import failed | | | | | | | | |")
                continue
            parallel = stages(binary, [path, "--job", "neighbors-parallel", "--repeat", "2"])
            one = stages(binary, [path, "--job", "butterfly", "--set", "subdivisionCount=1",
                                  "--export", os.path.join(tmp, "out.obj")])
            three = stages(binary, [path, "--job", "butterfly", "--set", "subdivisionCount=3",
                                    "--export", os.path.join(tmp, "out.stl")])
            peak = max(s["peak_rss_kb"] for s in three) / 1024
            print(f"| {name} | {serial[0]['faces_out']} | {ms(serial[0])} | {ms(serial[1])} | {ms(parallel[2])} | "
                  f"{ms(one[1])} ({one[1]['faces_out']}) | {ms(three[1])} ({three[1]['faces_out']}) | "
                  f"{ms(one[2])} | {ms(three[2])} | {peak:.0f} |")


if __name__ == "__main__":
    main()
