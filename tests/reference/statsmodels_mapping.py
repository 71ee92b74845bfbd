# Reference values of tests/programs/test_statsmodels_mapping.cpp: each row
# of the statsmodels column of the README's "For R and Python users" table,
# fitted by statsmodels on the data the test's run of vrel reads.
# Run from the repository root (Debian's python3-statsmodels):
#   /usr/bin/python3 tests/reference/statsmodels_mapping.py > tests/reference/statsmodels_mapping.out
import numpy as np
import pandas as pd
import statsmodels.api as sm
import statsmodels.formula.api as smf
from statsmodels.discrete.conditional_models import ConditionalLogit
from statsmodels.miscmodels.ordinal_model import OrderedModel

pd.set_option("display.precision", 12)
pd.set_option("display.width", 200)
pd.set_option("display.max_columns", 20)
data = "tests/programs/data/"

sp = pd.read_csv(data + "spector.csv", index_col=0)
f = "GRADE ~ GPA + TUCE + PSI"
print("## Logit (GRADE 0/1; EVENT='1')")
m = smf.logit(f, sp).fit(disp=0, tol=1e-12)
print(m.params, m.bse, sep="\n")
print("## Probit: observed information (Newton)")
m = smf.probit(f, sp).fit(disp=0, tol=1e-12)
print(m.params, m.bse, sep="\n")
cloglog = sm.families.Binomial(link=sm.families.links.CLogLog())
print("## GLM probit by IRLS (expected information)")
m = smf.glm(f, sp, family=sm.families.Binomial(link=sm.families.links.probit())).fit(tol=1e-12)
print(m.params, m.bse, sep="\n")
print("## GLM cloglog by IRLS (expected information)")
m = smf.glm(f, sp, family=cloglog).fit(tol=1e-12)
print(m.params, m.bse, sep="\n")
print("## GLM cloglog by Newton (observed information)")
m = smf.glm(f, sp, family=cloglog).fit(method="newton", tol=1e-12)
print(m.params, m.bse, sep="\n")
print("## GLM logit: get_influence() of row 1 (dfbetas, cooks_distance, hat)")
inf = smf.glm(f, sp, family=sm.families.Binomial()).fit(tol=1e-12).get_influence()
print([repr(v) for v in inf.dfbetas[0]], repr(inf.cooks_distance[0][0]), repr(inf.hat_matrix_diag[0]))

an = pd.read_csv(data + "anes96.csv")
print("## MNLogit (first level the base)")
m = smf.mnlogit("PID ~ logpopul + selfLR + age + educ + income", an).fit(disp=0, method="newton", tol=1e-12,
                                                                          maxiter=100)
print(m.params.to_string(), m.bse.to_string(), repr(m.llf), sep="\n")

inft = pd.read_csv("examples/infert.csv")
print("## ConditionalLogit(groups=stratum)")
m = ConditionalLogit(inft["case"], inft[["spontaneous", "induced"]], groups=inft["stratum"]).fit(disp=0)
print(m.params, m.bse, sep="\n")

be = pd.read_csv("examples/beetles.csv")
be["alive"] = be["n"] - be["killed"]
print("## GLM(Binomial) killed + alive ~ dose")
m = smf.glm("killed + alive ~ dose", be, family=sm.families.Binomial()).fit(tol=1e-12)
print(m.params, m.bse, sep="\n")

bw = pd.read_csv("examples/birthwt.csv")
print("## Logit with C(race): the first level (black) the reference")
m = smf.logit("low ~ lwt + C(race)", bw).fit(disp=0, tol=1e-12)
print(m.params, m.bse, sep="\n")
print("## Logit with C(race, Treatment(reference='white'))")
m = smf.logit("low ~ lwt + C(race, Treatment(reference='white'))", bw).fit(disp=0, tol=1e-12)
print(m.params, m.bse, sep="\n")

bc = pd.read_csv(data + "birthwt_classes.csv")
print("## OrderedModel(logit) bwc ~ lwt + smoke: slopes, first cut, second cut = first + exp(increment)")
m = OrderedModel(bc["bwc"], bc[["lwt", "smoke"]], distr="logit").fit(method="newton", disp=0, maxiter=200)
th = m.params.values[2:]
print(m.params, m.bse, sep="\n")
print(repr(th[0]), repr(th[0] + np.exp(th[1])))
