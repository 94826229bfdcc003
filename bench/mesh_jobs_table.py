#!/usr/bin/env python3
"""Runs mesh_job over every mesh in a folder and prints a Markdown table of the figures.

usage: bench/mesh_jobs_table.py MESH_JOB_BINARY [MESH_DIR]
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


def main():
    binary = sys.argv[1]
    folder = sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(__file__), "..", "..", "shared", "meshes")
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
