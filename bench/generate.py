#!/usr/bin/python3
"""Writes the benchmark data sets (CSV) with fixed seeds into a directory
(default bench/data, ignored by git). Each case is written once; an existing
file is kept unless --force is given."""
import argparse
import os
import sys

import numpy as np

# name: (rows, covariates, kind, seed)
CASES = {
    "logit_1e5_p5": (100_000, 5, "binary", 101),
    "logit_1e5_p20": (100_000, 20, "binary", 102),
    "logit_1e5_p80": (100_000, 80, "binary", 103),
    "logit_1e6_p20": (1_000_000, 20, "binary", 104),
    "logit_1e6_p20_dep": (1_000_000, 20, "dependent", 109),
    "glm_interaction_dep": (20_000, 1, "glmdep", 110),
    "class_1e6": (1_000_000, 5, "class", 105),
    "cumlogit_1e6": (1_000_000, 10, "ordinal", 106),
    "glogit_1e6": (1_000_000, 10, "nominal", 108),
    "exact_strata": (600, 0, "exact", 107),
}


def write_csv(path, header, columns, formats):
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write(",".join(header) + "\n")
        n = len(columns[0])
        step = 100_000
        fmt = ",".join(formats) + "\n"
        for start in range(0, n, step):
            block = np.column_stack([c[start:start + step] for c in columns])
            f.write("".join(fmt % tuple(r) for r in block.tolist()))
    os.replace(tmp, path)


def generate_exact(name, out, n, rng):
    # 30 strata of 20 subjects: a binary exposure and a dose 0..3; the
    # exact analysis conditions on the strata and the dose.
    s = np.repeat(np.arange(1, n // 20 + 1), 20)
    e = rng.integers(0, 2, n)
    dose = rng.integers(0, 4, n)
    eta = -1.5 + 0.4 * np.sin(s) + 0.7 * e + 0.3 * dose
    y = (eta + rng.logistic(size=n) > 0).astype(int)
    write_csv(os.path.join(out, name + ".csv"), ["y", "s", "e", "dose"], [y, s, e, dose], ["%d"] * 4)


def generate_glm_dependences(name, out, n, rng):
    # Two CLASS variables of 16 levels (GLM coding, interaction: 290
    # parameters with x, 33 of them aliased), and 40 derived columns,
    # each x times 0.5-2 plus 1-3 cell indicators times 0.25-2, written with
    # six decimals: each is aliased with a rounding of at most 5e-7.
    levels = 16
    c1 = rng.integers(0, levels, n)
    c2 = rng.integers(0, levels, n)
    x = np.round(rng.standard_normal(n), 6)
    eta = 0.3 * np.sin(c1) + 0.2 * np.cos(c2) + 0.5 * x
    y = (rng.random(n) < 1 / (1 + np.exp(-eta))).astype(int)
    derived = []
    for _ in range(40):
        v = x * rng.integers(1, 5) / 2
        for _ in range(rng.integers(1, 4)):
            a, b = rng.integers(0, levels), rng.integers(0, levels)
            v = v + rng.integers(1, 9) / 4 * ((c1 == a) & (c2 == b))
        derived.append(np.round(v, 6))
    header = ["y", "c1", "c2", "x"] + [f"v{d}" for d in range(40)]
    columns = [y, c1, c2, x] + derived
    write_csv(os.path.join(out, name + ".csv"), header, columns, ["%d", "%d", "%d", "%.6f"] + ["%.6f"] * 40)


def generate(name, out):
    n, p, kind, seed = CASES[name]
    rng = np.random.default_rng(seed)
    if kind == "exact":
        return generate_exact(name, out, n, rng)
    if kind == "glmdep":
        return generate_glm_dependences(name, out, n, rng)
    x = np.round(rng.standard_normal((n, p)), 6)
    beta = np.linspace(-0.5, 0.5, p)
    eta = 0.25 + x @ beta
    header = [f"x{j + 1}" for j in range(p)]
    columns = [x[:, j] for j in range(p)]
    formats = ["%.6f"] * p
    if kind == "class":
        c1 = rng.integers(1, 11, n)
        c2 = rng.integers(1, 51, n)
        eta = eta + 0.08 * (c1 - 5.5) + np.sin(c2) * 0.3
        header += ["c1", "c2"]
        columns += [c1, c2]
        formats += ["%d", "%d"]
    if kind == "dependent":
        # Two more columns: d1 = x1 + x2 (exact to the six decimals written,
        # so the fit leaves it unestimated) and d2 = x3 plus noise of 2e-4,
        # nearly collinear with x3 but kept (its residual share, about
        # 4e-8, lies above SINGULAR=).
        d1 = np.round(x[:, 0] + x[:, 1], 6)
        d2 = np.round(x[:, 2] + 2e-4 * rng.standard_normal(n), 6)
        header += ["d1", "d2"]
        columns += [d1, d2]
        formats += ["%.6f", "%.6f"]
    if kind == "nominal":
        # Four unordered levels, level 1 the reference: level j's linear
        # predictor has its own intercept and slopes; the level is drawn as
        # the largest of the predictors plus independent Gumbel noise.
        b = np.vstack([np.linspace(-0.5, 0.5, p), np.linspace(0.4, -0.3, p), np.cos(np.arange(p)) * 0.3])
        eta = np.column_stack([np.zeros(n), x @ b.T + np.array([0.2, -0.1, 0.3])])
        y = np.argmax(eta + rng.gumbel(size=(n, 4)), axis=1) + 1
        write_csv(os.path.join(out, name + ".csv"), ["y"] + header, [y] + columns, ["%d"] + formats)
        return
    u = rng.logistic(size=n)
    if kind == "ordinal":
        # Four ordered levels; the larger the linear predictor, the higher the level.
        y = np.searchsorted(np.array([-1.0, 0.0, 1.2]), eta + u) + 1
    else:
        y = (eta + u > 0).astype(int)
    header = ["y"] + header
    columns = [y] + columns
    formats = ["%d"] + formats
    write_csv(os.path.join(out, name + ".csv"), header, columns, formats)


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--out", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "data"))
    ap.add_argument("--force", action="store_true")
    ap.add_argument("cases", nargs="*", default=list(CASES))
    a = ap.parse_args()
    os.makedirs(a.out, exist_ok=True)
    for name in a.cases:
        if name not in CASES:
            sys.exit(f"unknown case {name}; known: {' '.join(CASES)}")
        path = os.path.join(a.out, name + ".csv")
        if os.path.exists(path) and not a.force:
            continue
        print(f"writing {path}", file=sys.stderr)
        generate(name, a.out)


if __name__ == "__main__":
    main()
