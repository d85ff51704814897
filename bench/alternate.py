#!/usr/bin/env python3
"""Runs shell commands in turn, RUNS rounds after one warm-up round, and prints
each one's median wall time (and its median CPU time, user + system, of the
command and its children). A command's --prepare step, when given, runs
before each of its runs, untimed.
  bench/alternate.py RUNS NAME COMMAND [--prepare STEP] [NAME COMMAND …]
With --json FILE (first), the medians are also written there as
{NAME: {"wall": s, "cpu": s}}."""
import json
import resource
import statistics
import subprocess
import sys
import time


def main(argv):
    out = None
    if argv[:1] == ["--json"]:
        out, argv = argv[1], argv[2:]
    runs, rest = int(argv[0]), argv[1:]
    commands = []
    while rest:
        name, command, rest = rest[0], rest[1], rest[2:]
        prepare = None
        if rest[:1] == ["--prepare"]:
            prepare, rest = rest[1], rest[2:]
        commands.append((name, command, prepare))
    times = {name: [] for name, _, _ in commands}
    for round_ in range(runs + 1):
        for name, command, prepare in commands:
            if prepare:
                subprocess.run(prepare, shell=True, check=True)
            before = resource.getrusage(resource.RUSAGE_CHILDREN)
            start = time.perf_counter()
            subprocess.run(command, shell=True, check=True, stdout=subprocess.DEVNULL)
            wall = time.perf_counter() - start
            after = resource.getrusage(resource.RUSAGE_CHILDREN)
            cpu = after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime
            if round_ > 0:
                times[name].append((wall, cpu))
    medians = {name: {"wall": statistics.median(w for w, _ in t), "cpu": statistics.median(c for _, c in t)}
               for name, t in times.items()}
    for name, m in medians.items():
        print(f"{name:28s} {m['wall'] * 1000:7.0f} ms wall, {m['cpu'] * 1000:7.0f} ms CPU (medians of {runs})")
    if out:
        with open(out, "w") as f:
            json.dump(medians, f)


if __name__ == "__main__":
    main(sys.argv[1:])
