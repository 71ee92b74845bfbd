#!/usr/bin/python3
"""The statsmodels side of the benchmark: reads one CSV with pandas and fits
the same model as the vrel program of that case; writes the estimates in
vrel's order (intercepts, then slopes) as JSON."""
import json
import sys

import numpy as np
import pandas as pd

case, path, out = sys.argv[1:4]
d = pd.read_csv(path)
y = d.pop("y").to_numpy()
if case.startswith("class"):
    import statsmodels.api as sm
    x = d[[c for c in d.columns if c.startswith("x")]]
    dummies = [pd.get_dummies(d[c], prefix=c, drop_first=True, dtype=float) for c in ("c1", "c2")]
    X = sm.add_constant(pd.concat([x] + dummies, axis=1))
    est = list(sm.Logit(y, X).fit(disp=0, method="newton", tol=1e-10).params)
elif case.startswith("exact"):
    # The ordinary fit of the exact case's model (strata as reference-coded
    # indicators); the exact analysis has no counterpart here.
    import statsmodels.api as sm
    X = sm.add_constant(pd.concat([pd.get_dummies(d["s"], prefix="s", drop_first=True, dtype=float), d[["e", "dose"]]], axis=1))
    est = list(sm.Logit(y, X).fit(disp=0, method="newton", tol=1e-10).params)
elif case.startswith("cumlogit"):
    from statsmodels.miscmodels.ordinal_model import OrderedModel
    r = OrderedModel(y, d, distr="logit").fit(method="bfgs", disp=0, maxiter=1000, gtol=1e-8)
    k = d.shape[1]
    slopes = r.params[:k]
    cuts = r.params[k:]
    thresholds = np.cumsum(np.concatenate([[cuts[0]], np.exp(cuts[1:])]))
    # vrel models P(Y <= j) with +x'b; the ordered model here uses -x'b.
    est = list(thresholds) + list(-np.asarray(slopes))
elif case.startswith("glogit"):
    import statsmodels.api as sm
    # One column of parameters per non-reference level (the first level is
    # the reference); vrel orders them by design column, then by level.
    r = sm.MNLogit(y, sm.add_constant(d)).fit(disp=0, method="newton", tol=1e-10, maxiter=100)
    est = list(np.asarray(r.params).ravel())
else:
    import statsmodels.api as sm
    est = list(sm.Logit(y, sm.add_constant(d)).fit(disp=0, method="newton", tol=1e-10).params)
with open(out, "w") as f:
    json.dump([float(v) for v in est], f)
