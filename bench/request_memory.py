#!/usr/bin/env python3
"""The memory estimate of whole subdivision requests against their measured peak.

Runs `mesh_job --job subdivide` for every mesh, type and edge subdivision count asked for, one
request at a time, and prints a Markdown table: the request's own peak resident memory (above what
the process held before it, `job_peak_kb`), the estimate the request made before its heavy work
(`estimate_bytes`), their ratio, and the time. A request whose estimate exceeds --skip-above GB is
not run; its line says so.

    bench/request_memory.py [--mesh-job PATH] [--types 2,3,4] [--counts 2,4,8,16] [--skip-above 14]
                            [--json OUT] MESH...
"""
import argparse
import json
import os
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
type_names = {0: "No smoothing", 1: "Modified butterfly", 2: "Laplacian 1", 3: "Laplacian 2", 4: "Laplacian 3"}


def run(mesh_job, mesh, subdivision_type, count, extra, timeout, available=None):
    command = [mesh_job, mesh, "--job", "subdivide", "--set", f"subdivisionType={subdivision_type}"]
    if available is not None:
        command += ["--available-memory", str(available)]
    field = "subdivisionCount" if subdivision_type == 1 else "edgeSubdivisionCount"
    command += ["--set", f"{field}={count}"]
    for e in extra:
        command += ["--set", e]
    started = time.monotonic()
    try:
        done = subprocess.run(command, capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return {"error": f"timed out after {timeout} s"}
    lines = [json.loads(l) for l in done.stdout.splitlines() if l.startswith("{")]
    job = next((l for l in lines if l.get("stage") == "subdivide"), None)
    if job is None:
        return {"error": done.stderr.strip().splitlines()[-1] if done.stderr.strip() else "no output"}
    job["wall_s"] = time.monotonic() - started
    return job


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mesh-job", default=os.path.join(here, "..", "build", "release", "bench", "mesh_job"))
    parser.add_argument("--types", default="2,3,4")
    parser.add_argument("--counts", default="2,4,8,16")
    parser.add_argument("--skip-above", type=float, default=14.0, help="GB of estimate above which nothing runs")
    parser.add_argument("--set", action="append", default=[], help="further FIELD=VALUE options")
    parser.add_argument("--timeout", type=float, default=600)
    parser.add_argument("--json", help="also append every measured line to this file")
    parser.add_argument("meshes", nargs="+")
    args = parser.parse_args()

    print(f"load average before: {open('/proc/loadavg').read().split()[:3]}")
    print("| mesh | faces in | type | N | faces out | estimate MB | peak MB | estimate / peak | seconds |")
    print("|---|---|---|---|---|---|---|---|---|")
    for mesh in args.meshes:
        for t in [int(x) for x in args.types.split(",")]:
            for n in [int(x) for x in args.counts.split(",")]:
                # A dry run under a tiny budget answers the estimate without doing the work.
                probe = run(args.mesh_job, mesh, t, n, args.set, args.timeout, available=1)
                estimate = probe.get("estimate_bytes", 0)
                name = os.path.basename(mesh)
                if estimate > args.skip_above * 1e9:
                    print(f"| {name} | {probe.get('faces_in', '')} | {type_names[t]} | {n} | | {estimate / 1e6:,.0f} | not run | | |")
                    continue
                job = run(args.mesh_job, mesh, t, n, args.set, args.timeout)
                if args.json:
                    with open(args.json, "a") as out:
                        out.write(json.dumps({"mesh": name, "type": t, "n": n, **job}) + "\n")
                if "error" in job and "faces_out" not in job:
                    print(f"| {name} | | {type_names[t]} | {n} | | {estimate / 1e6:,.0f} | {job['error']} | | |")
                    continue
                peak = job["job_peak_kb"] * 1024
                estimate = job.get("estimate_bytes", estimate)
                ratio = f"{estimate / peak:.2f}" if peak > 0 and estimate else ""
                refused = f" (refused: {job['error']})" if "error" in job else ""
                print(f"| {name} | {job['faces_in']} | {type_names[t]} | {n} | {job['faces_out']} | "
                      f"{estimate / 1e6:,.0f} | {peak / 1e6:,.0f}{refused} | {ratio} | {job['seconds']:.2f} |")
                sys.stdout.flush()
    print(f"load average after: {open('/proc/loadavg').read().split()[:3]}")


if __name__ == "__main__":
    main()
