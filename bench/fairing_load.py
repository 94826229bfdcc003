#!/usr/bin/env python3
"""Times the fairing requests on a quiet machine and beside one spinning process per core, and prints
a Markdown table of the busy/quiet ratios.

usage: bench/fairing_load.py [--mesh-job BINARY] [--meshes DIR] [--repeat K] [--spinners S] [--baseline BINARY]

Each request runs K times quiet and K times busy (medians in the table), alternating so that a change
in the machine's own load shows in both. --baseline adds the same columns for another mesh_job (for
example a build of an earlier commit), run in the same rounds. The binaries are started directly,
as a user would start the tool, with the environment as it is.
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


def request(binary, mesh, args):
    """The request's JSON line: total seconds and its stage times."""
    out = subprocess.run([binary, mesh, "--job", "subdivide"] + args, capture_output=True, text=True)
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
    a = parser.parse_args()

    binaries = [("this build", a.mesh_job)] + ([("baseline", a.baseline)] if a.baseline else [])
    print(f"start: {uptime()}; {os.cpu_count()} cores, {a.spinners} spinners, {a.repeat} rounds", file=sys.stderr)
    started = uptime()
    rows = []
    for mesh, kind, n, args in REQUESTS:
        path = os.path.join(a.meshes, mesh)
        if not os.path.exists(path):
            print(f"{path}: not found, skipped", file=sys.stderr)
            continue
        for label, binary in binaries:
            quiet, busy = [], []
            for r in range(a.repeat):
                quiet.append(request(binary, path, args))
                with Spinners(a.spinners):
                    busy.append(request(binary, path, args))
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

        def steps(lines):
            return " / ".join(f"{statistics.median(stage(x, 'smoothing_' + s) for x in lines):.3f}"
                              for s in ("analysis", "factorisation", "solves"))

        print(f"| {mesh} | {kind}, N = {n} | {label} | {q:.3f} | {b:.3f} | {b / q:.2f} | {steps(quiet)} | "
              f"{steps(busy)} |")


if __name__ == "__main__":
    main()
