# Graph templates of the procedure's graphs. Each "graph" line names the
# template paths that the module sends; the directives below it say how the
# host draws the graph from its dynamics (texts in braces) and the columns of
# its data objects. See host/output/graphs.cpp for the directives.

# ---- ROC curves ------------------------------------------------------------
graph Vrel.Pelkanor.Graphics.ROC
size 520 500
title {_TITLE}
cell xy
xlabel 1 - Specificity
ylabel Sensitivity
xrange 0 1
yrange 0 1
layer diagonal
layer series x=_1MSPEC_ y=_SENSIT_
inset Area under the curve = {_cValue}
inset {_ROCIDNOTE}

graph Vrel.Pelkanor.Graphics.ROCOverlay
size 560 520
title {_TITLE}
cell xy
xlabel 1 - Specificity
ylabel Sensitivity
xrange 0 1
yrange 0 1
layer diagonal
layer overlay x=_1MSPEC_ y=_SENSIT_

# ---- odds-ratio plot -------------------------------------------------------
graph Vrel.Pelkanor.Graphics.ORPlot
size 640 420
title {_TITLE}
title {_TITLE2}
cell forest
xlabel {_ORLABEL}
xlog {_BASE}
xrange {_ORMIN} {_ORMAX}
layer refline x={_REFLINE}
layer interval label={_EFFECT} est={_ODDSRATIO} lower={_LOWER} upper={_UPPER}
inset {_FOOTNOTE}

# ---- influence diagnostics -------------------------------------------------
graph Vrel.Pelkanor.Graphics.InfluencePanel Vrel.Pelkanor.Graphics.DfBetasPanel
size 760 600
title {_TITLE}
title {_PANELLABEL}
panel
cell xy
xlabel Case Number
ylabel {_YLABEL#} || {_SHORTYAXISLABEL#}
layer refline y=0 when=_YZEROTRANS#
layer needle x=CaseNum y={_YVAR#} label={_OBSLABEL}
legend {_LEGENDTITLE}

graph Vrel.Pelkanor.Graphics.Influence Vrel.Pelkanor.Graphics.DfBetas
size 560 440
title {_TITLE}
cell xy
xlabel Case Number
ylabel {_YLABEL1} || {_SHORTYAXISLABEL1}
layer refline y=0 when=_YZEROTRANS1
layer needle x=CaseNum y={_YVAR1} label={_OBSLABEL}

graph Vrel.Pelkanor.Graphics.PhatPanel
size 760 600
title {_TITLE}
title {_PANELLABEL}
panel
cell xy
xlabel Predicted Probability
ylabel {_YLABEL#} || {_SHORTYAXISLABEL#}
layer scatter x=EstProb y={_YVAR#} label={_OBSLABEL}
legend {_LEGENDTITLE}

graph Vrel.Pelkanor.Graphics.Phat
size 560 440
title {_TITLE}
cell xy
xlabel Predicted Probability
ylabel {_YLABEL1} || {_SHORTYAXISLABEL1}
layer scatter x=EstProb y={_YVAR1} label={_OBSLABEL}

graph Vrel.Pelkanor.Graphics.HatDiagPanel
size 760 600
title {_TITLE}
title {_PANELLABEL}
panel
cell xy
xlabel Leverage
ylabel {_YLABEL#} || {_SHORTYAXISLABEL#}
layer scatter x=HATDIAG y={_YVAR#} label={_OBSLABEL}
legend {_LEGENDTITLE}

graph Vrel.Pelkanor.Graphics.HatDiag
size 560 440
title {_TITLE}
cell xy
xlabel Leverage
ylabel {_YLABEL1} || {_SHORTYAXISLABEL1}
layer scatter x=HATDIAG y={_YVAR1} label={_OBSLABEL}

graph Vrel.Pelkanor.Graphics.DPC Vrel.Pelkanor.Graphics.DPClabel Vrel.Pelkanor.Graphics.DPCbubble
size 560 440
title {_TITLE}
cell xy
xlabel Predicted Probability
ylabel {_YLABEL}
layer scatter x=EstProb y={_YVAR} label={_OBSLABEL}
inset Largest C = {_CMax}

graph Vrel.Pelkanor.Graphics.DPCPanel Vrel.Pelkanor.Graphics.DPClabelPanel Vrel.Pelkanor.Graphics.DPCbubblePanel
size 760 380
title {_TITLE}
grid 1 2
cell xy
xlabel Predicted Probability
ylabel Pearson Chi-Square Deletion Difference;Deviance Deletion Difference
layer scatter x=EstProb y=DifChisq;DifDev label={_OBSLABEL}

# ---- effect plots ------------------------------------------------------------
# Fitted probabilities over the X variable, one curve per slice, with the
# confidence band and the observations (data object 1) beside them.
graph Vrel.Pelkanor.Graphics.EffectCont Vrel.Pelkanor.Graphics.EffectContWithClass
size 640 480
title {_TITLE}
cell xy
xlabel {_XLABEL}
ylabel {_YLABEL}
yrange {_VIEWMIN} {_VIEWMAX}
layer band x=_XVAR lower=_LOWER upper=_UPPER group=_INDEX when=_LIMITS
layer series x=_XVAR y=_PROB group=_INDEX names=_GROUP nomarkers
layer scatter data=1 x=_XVAR_OBS y={_YVAROBS_OBS} group=_INDEX_OBS when=_SHOWOBS
layer smooth data=1 x=_XVAR_OBS y={_SMOOTH_OBS} if=_SMOOTH
inset {_ATVALUES}
legend {_LEGENDTITLE}

# Fitted probabilities at the levels of a CLASS X axis, with bars.
graph Vrel.Pelkanor.Graphics.EffectOneClass Vrel.Pelkanor.Graphics.EffectManyClass Vrel.Pelkanor.Graphics.EffectOneClassBox Vrel.Pelkanor.Graphics.EffectOneClassBar
size 640 480
title {_TITLE}
cell xy
xlabel {_XLABEL}
ylabel {_YLABEL}
yrange {_VIEWMIN} {_VIEWMAX}
layer errbar x=_XVARNUM lower=_LOWER upper=_UPPER group=_INDEX
layer scatter x=_XVARNUM y=_PROB group=_INDEX xtext=_XVAR names=_GROUP
layer series x=_XVARNUM y=_PROB group=_INDEX if=_CONNECT nomarkers
layer scatter x=_XVARNUM y=_VALUE xtext=_XVAR
layer scatter data=1 x=_XVARNUM_OBS y=_PROPORTION group=_INDEX_OBS when=_SHOWOBS
inset {_ATVALUES}
legend {_LEGENDTITLE}

# ---- calibration plots -------------------------------------------------------
# Observed outcome against predicted probability, the diagonal of perfect
# calibration, a smoothed curve and, with SHOWOBS, the two-sided histogram
# of the predictions (data object 1) drawn at a fifth of the plot's height.
graph Vrel.Pelkanor.Graphics.CalibrationPlot Vrel.Pelkanor.Graphics.CalibrationPlotNoCLM Vrel.Pelkanor.Graphics.CalibrationObsPlot Vrel.Pelkanor.Graphics.CalibrationObsPlotNoCLM
size 560 500
title Calibration Plot
title {_RESPONSELABEL}
cell xy
xlabel {_XLABEL}
ylabel {_YLABEL}
xrange {_VIEWMIN} {_VIEWMAX}
layer diagonal
layer needle data=1 x={HX1} y={HE1} scale={HEMAX} height=0.2
layer needle data=1 x={HX1} y={HN1} scale={HEMAX} height=0.2
layer scatter x={P1} y={Y1}
layer smooth x={P1} y={Y1}

graph Vrel.Pelkanor.Graphics.CalibrationPanel Vrel.Pelkanor.Graphics.CalibrationPanelNoCLM
size 760 600
title Calibration Plots
title {_RESPONSELABEL}
panel all
cell xy
xlabel {_XLABEL}
ylabel {N#}
xrange 0 1
layer diagonal
layer scatter x={P#} y={Y#}
layer smooth x={P#} y={Y#}
