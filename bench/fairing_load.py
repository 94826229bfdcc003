#!/usr/bin/env python3
"""Times the fairing requests on a quiet machine and beside one spinning process per core, and prints
a Markdown table of the busy/quiet ratios.

usage: bench/fairing_load.py [--mesh-job BINARY] [--meshes DIR] [--repeat K] [--spinners S] [--baseline BINARY]
       bench/fairing_load.py --memory [--mesh-job BINARY] [--meshes DIR]

Each request runs K times quiet and K times busy (medians in the table), alternating so that a change
in the machine's own load shows in both. --baseline adds the same columns for another mesh_job (for
example a build of an earlier commit), run in the same rounds. The binaries are started directly,
as a user would start the tool, with the environment as it is.

--memory instead runs the default request ("Laplacian 2", N = 8) once on every mesh of the folder and
prints its peak resident memory per output face.
"""
import argparse
import json
import os
import signal
import statistics
import subprocess
import sys
import time

REQUESTS = [
    ("torus.STL", "Laplacian 2", 8, ["--set", "subdivisionType=3", "--set", "edgeSubdivisionCount=8"]),
    ("20mm-xyz-cube.stl", "Laplacian 3", 8, ["--set", "subdivisionType=4", "--set", "edgeSubdivisionCount=8"]),
]

SPIN = "while True: pass"


def request(binary, mesh, args, timeout):
    """The request's JSON line: total seconds and its stage times (a run past the timeout counts as
    the timeout, with no stages)."""
    try:
        out = subprocess.run([binary, mesh, "--job", "subdivide"] + args, capture_output=True, text=True,
                             timeout=timeout)
    except subprocess.TimeoutExpired:
        return {"seconds": float(timeout), "timed_out": True}
    lines = [json.loads(line) for line in out.stdout.splitlines() if line.startswith("{")]
    if out.returncode != 0 or not lines:
        sys.exit(f"{binary} {mesh}: failed: {out.stderr.strip()}")
    return lines[-1]


def stage(line, prefix):
    return sum(v for k, v in line.items() if k.startswith(prefix) and "refused" not in k)


class Spinners:
    """One CPU-bound process per core while the block runs; each is ended by its own handle."""

    def __init__(self, count):
        self.count = count
        self.processes = []

    def __enter__(self):
        self.processes = [subprocess.Popen([sys.executable, "-c", SPIN]) for _ in range(self.count)]
        time.sleep(1.0)
        return self

    def __exit__(self, *exc):
        for p in self.processes:
            p.kill()
        for p in self.processes:
            p.wait()
        time.sleep(1.0)


def uptime():
    with open("/proc/loadavg") as f:
        return "load average " + ", ".join(f.read().split()[:3])


def memory_table(binary, folder):
    print("| mesh | faces in | faces out | total s | peak RSS MB | bytes per output face |")
    print("|---|---|---|---|---|---|")
    for name in sorted(os.listdir(folder)):
        if not name.lower().endswith((".stl", ".obj")):
            continue
        out = subprocess.run([binary, os.path.join(folder, name), "--job", "subdivide"], capture_output=True, text=True)
        lines = [json.loads(line) for line in out.stdout.splitlines() if line.startswith("{")]
        done = [x for x in lines if x.get("stage") == "subdivide" and "error" not in x]
        if out.returncode != 0 or not done:
            reason = (lines[-1].get("error") if lines else None) or out.stderr.strip().splitlines()[-1:]
            print(f"| {name} | | refused: {reason} | | | |")
            continue
        x = done[-1]
        rss = x["peak_rss_kb"] * 1024
        print(f"| {name} | {x['faces_in']} | {x['faces_out']} | {x['seconds']:.2f} | {rss / 1e6:.0f} | "
              f"{rss / x['faces_out']:.0f} |")


def main():
    # Ending the script ends its spinners too.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("stopped"))
    signal.signal(signal.SIGINT, lambda *_: sys.exit("stopped"))
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--mesh-job", default=os.path.join(here, "..", "build", "release", "bench", "mesh_job"))
    parser.add_argument("--meshes", default=os.path.join(here, "..", "..", "shared", "meshes"))
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--spinners", type=int, default=os.cpu_count())
    parser.add_argument("--baseline")
    parser.add_argument("--baseline-repeat", type=int, default=1)
    parser.add_argument("--timeout", type=float, default=300, help="seconds after which a run is stopped")
    parser.add_argument("--memory", action="store_true")
    a = parser.parse_args()
    if a.memory:
        memory_table(a.mesh_job, a.meshes)
        return

    binaries = [("this build", a.mesh_job, a.repeat)] + ([("baseline", a.baseline, a.baseline_repeat)] if a.baseline else [])
    print(f"start: {uptime()}; {os.cpu_count()} cores, {a.spinners} spinners, {a.repeat} rounds", file=sys.stderr)
    started = uptime()
    rows = []
    for mesh, kind, n, args in REQUESTS:
        path = os.path.join(a.meshes, mesh)
        if not os.path.exists(path):
            print(f"{path}: not found, skipped", file=sys.stderr)
            continue
        for label, binary, repeat in binaries:
            quiet, busy = [], []
            for r in range(repeat):
                quiet.append(request(binary, path, args, a.timeout))
                with Spinners(a.spinners):
                    busy.append(request(binary, path, args, a.timeout))
                print(f"{mesh} {label} round {r + 1}: quiet {quiet[-1]['seconds']:.3f} s, busy "
                      f"{busy[-1]['seconds']:.3f} s", file=sys.stderr)
            rows.append((mesh, kind, n, label, quiet, busy))

    print(f"\nLoad before: {started}; after: {uptime()}.\n")
    print("| mesh | request | build | quiet s | busy s | busy / quiet | quiet analysis / factorisation / solves s "
          "| busy analysis / factorisation / solves s |")
    print("|---|---|---|---|---|---|---|---|")
    for mesh, kind, n, label, quiet, busy in rows:
        q = statistics.median(x["seconds"] for x in quiet)
        b = statistics.median(x["seconds"] for x in busy)
        over = ">" if any(x.get("timed_out") for x in quiet + busy) else ""

        def steps(lines):
            return " / ".join(f"{statistics.median(stage(x, 'smoothing_' + s) for x in lines):.3f}"
                              for s in ("analysis", "factorisation", "solves"))

        print(f"| {mesh} | {kind}, N = {n} | {label} ({len(quiet)} rounds) | {q:.3f} | {over}{b:.3f} | {over}{b / q:.2f} | {steps(quiet)} | "
              f"{steps(busy)} |")


if __name__ == "__main__":
    main()
