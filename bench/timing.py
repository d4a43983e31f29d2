#!/usr/bin/env python3
"""Time a few commands side by side and print one summary line per peer.

Usage: timing.py [--runs N] [--units N --unit-name NAME] [--cpu] --name FIGURE
                 --cmd LABEL 'COMMAND' --cmd LABEL 'COMMAND' ...

The first command is the one measured; every further one is a peer. Each
round runs every command once, in turn, so that drift of the machine hits all
of them alike; the figure is the median of the rounds. Output goes to
/dev/null. COMMAND is split like a shell line (no pipes, no globbing); when
it needs a shell, give 'sh -c ...' yourself. With --units the lines also
show units per second (archives per second, say).

Lines look like
  walk *.TXT: plovik 0.41 s, find 0.78 s, ratio 0.53
(with --cpu each time also shows its CPU time and the line its CPU ratio)
and a command that exits non-zero (other than 1, "nothing found") is
reported on stderr.
"""

import argparse
import os
import shlex
import statistics
import subprocess
import sys
import time


def run_once(argv):
    start = time.perf_counter()
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    err = proc.stderr.read()
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    return elapsed, usage.ru_utime + usage.ru_stime, proc.returncode, err


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--name", required=True)
    parser.add_argument("--units", type=int, default=0)
    parser.add_argument("--unit-name", default="units")
    parser.add_argument("--cpu", action="store_true", help="also give the CPU time (user + system)")
    parser.add_argument("--cmd", nargs=2, action="append", metavar=("LABEL", "COMMAND"), required=True)
    args = parser.parse_args()

    commands = [(label, shlex.split(line)) for label, line in args.cmd]
    times = {label: [] for label, _ in commands}
    cpus = {label: [] for label, _ in commands}
    failed = False
    for _ in range(args.runs):
        for label, argv in commands:
            elapsed, cpu, code, err = run_once(argv)
            if code not in (0, 1):
                failed = True
                sys.stderr.write(f"timing: {label} exited {code}: {err.decode(errors='replace')[:500]}\n")
            times[label].append(elapsed)
            cpus[label].append(cpu)

    def describe(label):
        median = statistics.median(times[label])
        text = f"{label} {median:.3f} s"
        if args.cpu:
            text += f" (cpu {statistics.median(cpus[label]):.3f} s)"
        if args.units:
            text += f" ({args.units / median:,.0f} {args.unit_name}/s)"
        return median, text

    first_label = commands[0][0]
    first, first_text = describe(first_label)
    if len(commands) == 1:
        print(f"{args.name}: {first_text}")
    for label, _ in commands[1:]:
        peer, peer_text = describe(label)
        ratio = f"ratio {first / peer:.2f}"
        if args.cpu:
            ratio += f", cpu ratio {statistics.median(cpus[first_label]) / statistics.median(cpus[label]):.2f}"
        print(f"{args.name}: {first_text}, {peer_text}, {ratio}")
    sys.stdout.flush()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
