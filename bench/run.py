#!/usr/bin/python3
"""Runs the benchmark: generates the data when missing, then for each case
times vrel, statsmodels (pandas read + fit) and R (data.table::fread + glm,
polr or multinom) on the same CSV file, in turn, several times. Reports the median wall
time and CPU time (user + system), the peak resident memory of each whole
process, the ratios of vrel to the others (the median of the ratios of runs
made side by side, wall and CPU), and the largest difference between vrel's
estimates and theirs.

  bench/run.py [--runs N] [--tools vrel,statsmodels,r] [CASE ...]

The results table is printed and written to bench/results/<date>.md."""
import argparse
import datetime
import json
import os
import platform
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
DATA = os.path.join(HERE, "data")
RESULTS = os.path.join(HERE, "results")
sys.path.insert(0, HERE)
import generate  # noqa: E402


def timed(cmd):
    """Runs cmd once; returns (wall seconds, CPU seconds, peak RSS in MB, exit status)."""
    start = time.perf_counter()
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.perf_counter() - start
    cpu = usage.ru_utime + usage.ru_stime
    return wall, cpu, usage.ru_maxrss / 1024.0, os.waitstatus_to_exitcode(status)


def commands(case, out):
    csv = os.path.join(DATA, case + ".csv")
    return {
        "vrel": [os.path.join(ROOT, "build", "release", "vrel"), "--work", DATA,
                 "--json", out["vrel"], os.path.join(HERE, "programs", case + ".vrel")],
        "statsmodels": ["/usr/bin/python3", os.path.join(HERE, "fit_statsmodels.py"), case, csv, out["statsmodels"]],
        "r": ["Rscript", os.path.join(HERE, "fit_r.R"), case, csv, out["r"]],
    }


def estimates(tool, path):
    if not os.path.exists(path):
        return None
    if tool == "vrel":
        with open(path) as f:
            doc = json.load(f)
        for t in doc.get("tables", []):
            if t["name"] == "ParameterEstimates":
                col = [c["name"] for c in t["columns"]].index("Estimate")
                return [r[col] for r in t["rows"]]
        return None
    if tool == "statsmodels":
        with open(path) as f:
            return json.load(f)
    with open(path) as f:
        return [float(v) for v in f.read().split()]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--tools", default="vrel,statsmodels,r")
    ap.add_argument("cases", nargs="*", default=list(generate.CASES))
    a = ap.parse_args()
    tools = a.tools.split(",")
    load_before = os.getloadavg()
    subprocess.run([os.path.join(HERE, "generate.py")] + a.cases, check=True)
    # Builds the release runner when the sources changed.
    subprocess.run([os.path.join(ROOT, "vrel"), "--help"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.makedirs(RESULTS, exist_ok=True)
    rows = []
    for case in a.cases:
        out = {t: os.path.join(RESULTS, f"{case}.{t}.out") for t in ("vrel", "statsmodels", "r")}
        for p in out.values():
            if os.path.exists(p):
                os.remove(p)
        cmds = commands(case, out)
        walls = {t: [] for t in tools}
        cpus = {t: [] for t in tools}
        peaks = {t: [] for t in tools}
        codes = {t: 0 for t in tools}
        for _ in range(a.runs):  # interleaved, so a drift of the machine hits all alike
            for t in tools:
                w, u, m, c = timed(cmds[t])
                walls[t].append(w)
                cpus[t].append(u)
                peaks[t].append(m)
                codes[t] = codes[t] or c
        est = {t: estimates(t, out[t]) for t in tools}
        line = {"case": case}
        for t in tools:
            line[t] = (statistics.median(walls[t]), statistics.median(cpus[t]), max(peaks[t]), codes[t])
            if t != "vrel" and "vrel" in tools:
                line["ratio_" + t] = (statistics.median(a / b for a, b in zip(walls["vrel"], walls[t])),
                                      statistics.median(a / b for a, b in zip(cpus["vrel"], cpus[t])))
        for t in tools:
            if t == "vrel":
                continue
            if est.get("vrel") is None or est[t] is None or len(est[t]) != len(est["vrel"]):
                line["diff_" + t] = None
            else:
                line["diff_" + t] = max(abs(x - y) for x, y in zip(est["vrel"], est[t]))
        rows.append(line)
        print(render([line], tools, header=len(rows) == 1), flush=True)
    stamp = datetime.datetime.now().strftime("%Y-%m-%d %H:%M")
    machine = f"{platform.node()}, {os.cpu_count()} CPUs, {platform.machine()}, {platform.platform()}"
    load = " / ".join(f"{x:.2f}" for x in (load_before + os.getloadavg()))
    text = (f"# Benchmark {stamp}\n\nMachine: {machine}; load average (1, 5, 15 min) before and after: {load}; "
            f"{a.runs} runs each, interleaved; median wall and CPU (user + system) time, peak RSS; "
            f"ratios are the median of the ratios of runs made side by side.\n\n")
    text += render(rows, tools, header=True) + "\n"
    with open(os.path.join(RESULTS, stamp.replace(" ", "_").replace(":", "") + ".md"), "w") as f:
        f.write(text)


def render(rows, tools, header):
    cols = ["case"]
    for t in tools:
        cols += [f"{t} s", f"{t} CPU s", f"{t} MB"]
    others = [t for t in tools if t != "vrel"]
    if "vrel" in tools:
        cols += [f"vrel/{t} wall" for t in others] + [f"vrel/{t} CPU" for t in others]
        cols += [f"max diff {t}" for t in others]
    out = []
    if header:
        out.append("| " + " | ".join(cols) + " |")
        out.append("|" + "---|" * len(cols))
    for r in rows:
        cells = [r["case"]]
        for t in tools:
            w, u, m, c = r[t]
            cells += [f"{w:.2f}" + ("" if c == 0 else f" (exit {c})"), f"{u:.2f}", f"{m:.0f}"]
        if "vrel" in tools:
            # Three decimals: the goals are ratios of two decimals.
            cells += [f"{r['ratio_' + t][0]:.3f}" for t in others]
            cells += [f"{r['ratio_' + t][1]:.3f}" for t in others]
            cells += ["-" if r["diff_" + t] is None else f"{r['diff_' + t]:.1e}" for t in others]
        out.append("| " + " | ".join(cells) + " |")
    return "\n".join(out)


if __name__ == "__main__":
    main()
