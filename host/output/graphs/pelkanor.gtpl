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
# Many distinct points make a curve: markers only where they stand apart,
# every one when the points are labelled.
layer series x=_1MSPEC_ y=_SENSIT_ label={_ROCID} spaced
inset Area under the curve = {_cValue:f.4}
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
layer overlay x=_1MSPEC_ y=_SENSIT_ spaced

# ---- odds-ratio plot -------------------------------------------------------
graph Vrel.Pelkanor.Graphics.ORPlot
size 640 420
title {_TITLE}
title {_TITLE2}
cell forest
orient {_ORIENT}
xlabel {_ORLABEL}
ylabel {_EFFECTAXISLABEL}
xlog {_BASE}
xrange {_ORMIN} {_ORMAX}
xoffset {_OROFFMIN} {_OROFFMAX}
layer refline x={_REFLINE}
layer interval label={_EFFECT} est={_ODDSRATIO} lower={_LOWER} upper={_UPPER} stats={_STATS} cluster={_CLUSTER} width={_CLUSTERWIDTH} line1={_EFFECT1} line2={_EFFECT2} line2label={_EFFECTLABEL2} ticktype={_TICKTYPE} xgrid={_XGRIDDISPLAY} ygrid={_YGRIDDISPLAY}
legend {_LEGENDTITLE}
legendat {_LEGENDLOCATION}
inset {_FOOTNOTE}

# ---- influence diagnostics -------------------------------------------------
graph Vrel.Pelkanor.Graphics.InfluencePanel Vrel.Pelkanor.Graphics.DfBetasPanel
size 760 600
title {_TITLE}
title {_PANELLABEL}
panel
cell xy
xlabel Case Number
xrange 0
yrange {_YVIEWMIN#}
ylabel {_YLABEL#} || {_SHORTYAXISLABEL#}
layer refline y=0 when=_YZEROTRANS#
layer needle x=CaseNum y={_YVAR#} label={_OBSLABEL}
legend {_LEGENDTITLE}

graph Vrel.Pelkanor.Graphics.Influence Vrel.Pelkanor.Graphics.DfBetas
size 560 440
title {_TITLE}
cell xy
xlabel Case Number
xrange 0
yrange {_YVIEWMIN1}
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
xrange 0
yrange {_YVIEWMIN#}
ylabel {_YLABEL#} || {_SHORTYAXISLABEL#}
layer scatter x=EstProb y={_YVAR#} label={_OBSLABEL}
legend {_LEGENDTITLE}

graph Vrel.Pelkanor.Graphics.Phat
size 560 440
title {_TITLE}
cell xy
xlabel Predicted Probability
xrange 0
yrange {_YVIEWMIN1}
ylabel {_YLABEL1} || {_SHORTYAXISLABEL1}
layer scatter x=EstProb y={_YVAR1} label={_OBSLABEL}

graph Vrel.Pelkanor.Graphics.HatDiagPanel
size 760 600
title {_TITLE}
title {_PANELLABEL}
panel
cell xy
xlabel Leverage
xrange 0
yrange {_YVIEWMIN#}
ylabel {_YLABEL#} || {_SHORTYAXISLABEL#}
layer scatter x=HATDIAG y={_YVAR#} label={_OBSLABEL}
legend {_LEGENDTITLE}

graph Vrel.Pelkanor.Graphics.HatDiag
size 560 440
title {_TITLE}
cell xy
xlabel Leverage
xrange 0
yrange {_YVIEWMIN1}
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
# confidence band and the observations (data object 1) beside them. When
# the offset varies (_OFFSET) the curve and band run through the predictions
# at the observations instead.
graph Vrel.Pelkanor.Graphics.EffectCont Vrel.Pelkanor.Graphics.EffectContWithClass
size 640 480
title {_TITLE}
cell xy
xlabel {_XLABEL}
ylabel {_YLABEL}
yrange {_VIEWMIN} {_VIEWMAX}
layer band x=_XVAR lower=_LOWER upper=_UPPER group=_INDEX when=_LIMITS unless=_OFFSET
layer series x=_XVAR y=_PROB group=_INDEX names=_GROUP nomarkers unless=_OFFSET
layer band data=1 x=_XVAR_OBS lower=_LOWER_OBS upper=_UPPER_OBS group=_INDEX_OBS when=_LIMITS if=_OFFSET sorted
layer series data=1 x=_XVAR_OBS y=_PROB_OBS group=_INDEX_OBS nomarkers if=_OFFSET sorted
layer scatter data=1 x=_XVAR_OBS y={_YVAROBS_OBS} group=_INDEX_OBS when=_SHOWOBS
layer smooth data=1 x=_XVAR_OBS y={_SMOOTH_OBS} if=_SMOOTH
footnote {_ATVALUES}
legend {_LEGENDTITLE}

# Fitted probabilities at the levels of a CLASS X axis, with bars.
graph Vrel.Pelkanor.Graphics.EffectOneClass Vrel.Pelkanor.Graphics.EffectManyClass Vrel.Pelkanor.Graphics.EffectOneClassBox Vrel.Pelkanor.Graphics.EffectOneClassBar
size 640 480
title {_TITLE}
cell xy
xlabel {_XLABEL}
ylabel {_YLABEL}
yrange {_VIEWMIN} {_VIEWMAX}
layer tiles x=_XVARNUM y=_STACKMID z=_INDEX w=_STACKWIDTH h=_STACKHEIGHT
layer errbar x=_XVARNUM lower=_LOWER upper=_UPPER group=_INDEX cluster={_CLUSTERWIDTH}
layer scatter x=_XVARNUM y=_PROB group=_INDEX xtext=_XVAR names=_GROUP cluster={_CLUSTERWIDTH}
layer series x=_XVARNUM y=_PROB group=_INDEX if=_CONNECT nomarkers cluster={_CLUSTERWIDTH}
layer scatter x=_XVARNUM y=_VALUE xtext=_XVAR
layer scatter data=1 x=_XVARNUM_OBS y=_PROPORTION group=_INDEX_OBS when=_SHOWOBS
footnote {_ATVALUES}
legend {_LEGENDTITLE}

# The EFFECTPLOT statement's contour of the predictions over two continuous
# variables (observations on top), box plots of the observations' predicted
# values at the levels of CLASS variables, and the mosaic of the predicted
# probabilities of the response levels (columns as wide as the cells' shares).
graph Vrel.Pelkanor.Graphics.EffectContour
size 640 520
title {_TITLE}
cell xy
xlabel {_XLABEL}
ylabel {_X2LABEL}
layer tiles x=_XVAR1 y=_XVAR2 z=_PROB
layer scatter data=1 x=_XVAR_OBS1 y=_XVAR_OBS2 when=_SHOWOBS
inset Colour: {_ZLABEL} from {_ZMIN} (blue) to {_ZMAX} (red)
footnote {_ATVALUES}

graph Vrel.Pelkanor.Graphics.EffectBox
size 640 480
title {_TITLE}
cell xy
xlabel {_XLABEL}
ylabel {_YLABEL}
yrange {_VIEWMIN} {_VIEWMAX}
layer box x=_XVAR y=_PROB width={_BOXWIDTH}
footnote {_ATVALUES}

graph Vrel.Pelkanor.Graphics.EffectMosaic
size 640 480
title {_TITLE}
cell xy
xlabel {_XLABEL}
ylabel {_YLABEL}
yrange {_VIEWMIN} {_VIEWMAX}
layer tiles x=_XCENTER y=_YCENTER z=_LEVEL w=_WIDTH h=_PROB xtext=_XVAR
inset {_LEVELS}
footnote {_ATVALUES}

# ---- calibration plots -------------------------------------------------------
# Observed outcome against predicted probability, the diagonal of perfect
# calibration, a smoothed curve (local linear, each observation weighted by
# _FREQ_ x _WEIGHT_, over the share _SMOOTH of the observations nearest each
# point; a row of an events/trials response counts as its _TRIALS_ trials)
# with, under CLM, its band at level 1 - _ALPHA named _CONFLABEL and,
# with SHOWOBS, the two-sided histogram of the predictions (data object 1)
# drawn at a fifth of the plot's height. A panel's cell i shows the level
# whose columns its P# names (P5 in the first cell of a second panel).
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
layer smooth x={P1} y={Y1} freq=_FREQ_ weight=_WEIGHT_ trials=_TRIALS_ span={_SMOOTH} clm=_CLM alpha={_ALPHA} label={_CONFLABEL}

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
layer needle data=1 x=HX y=HE level={P#} scalecols=HE,HN height=0.2
layer needle data=1 x=HX y=HN level={P#} scalecols=HE,HN height=0.2
layer scatter x={P#} y={Y#}
layer smooth x={P#} y={Y#} freq=_FREQ_ weight=_WEIGHT_ trials=_TRIALS_ span={_SMOOTH} clm=_CLM alpha={_ALPHA} label={_CONFLABEL}

# ---- fit plots of linear models ------------------------------------------------
# The observations (data object 0) and the fit (data object 1): a line with
# its prediction and confidence bands, lines at nine values of a second
# regressor, a fitted surface, one line per group, cell means with their
# limits, and the distributions of a CLASS variable's cells.
graph Vrel.Pelkanor.Graphics.Fit
size 640 480
title {_TITLE}
cell xy
xlabel {_INDLABEL}
ylabel {_DEPLABEL}
layer band data=1 x={_XVAR} lower={_LCL} upper={_UCL} when=_LCL
layer band data=1 x={_XVAR} lower={_LCLM} upper={_UCLM} when=_LCLM
layer scatter x={_XVAR_OBS} y={_Y_OBS}
layer series data=1 x={_XVAR} y={_Y} nomarkers
inset {_CONFLABEL}
inset {_PREDLABEL}

graph Vrel.Pelkanor.Graphics.ConditionalFit
size 640 480
title {_TITLE}
cell xy
xlabel {_XLABEL1}
ylabel {_DEPLABEL}
layer scatter x={_XVAR_OBS1} y={_Y_OBS}
layer series data=1 x={_XVAR1} y={_Y} split={_XVAR2} nomarkers
inset Lines at nine values of {_XLABEL2}

graph Vrel.Pelkanor.Graphics.ContourFit
size 640 520
title {_TITLE}
cell xy
xlabel {_XLABEL1}
ylabel {_XLABEL2}
layer tiles data=1 x={_XVAR1} y={_XVAR2} z={_Y}
layer scatter x={_XVAR_OBS1} y={_XVAR_OBS2}
inset Colour: predicted {_DEPNAME}

graph Vrel.Pelkanor.Graphics.ANCOVAPlot
size 640 480
title {_TITLE}
cell xy
xlabel {_XLABEL}
ylabel {_YLABEL}
layer scatter x={_XVAR_OBS} y={_Y_OBS} group={_INDEX_OBS}
layer series data=1 x={_XVAR} y={_Y} group={_INDEX} names={_GROUP} nomarkers
legend {_LEGENDTITLE}

graph Vrel.Pelkanor.Graphics.IntPlot
size 640 480
title {_TITLE}
cell xy
xlabel {_XLABEL}
ylabel {_YLABEL}
layer scatter x={_XVAR_OBS} y={_Y_OBS} group={_INDEX_OBS} cluster=0.6
layer errbar data=1 x={_XVAR} lower={_LCLM} upper={_UCLM} group={_INDEX} when=_LCLM cluster=0.6
layer scatter data=1 x={_XVAR} y={_Y} group={_INDEX} names={_GROUP} cluster=0.6
layer series data=1 x={_XVAR} y={_Y} group={_INDEX} nomarkers when=_INDEX cluster=0.6
inset {_CONFLABEL}
legend {_LEGENDTITLE}

graph Vrel.Pelkanor.Graphics.FitBoxPlot
size 640 480
title {_TITLE}
cell xy
xlabel {_XLABEL}
ylabel {_YLABEL}
layer box x={_XVAR_OBS} y={_Y_OBS}

graph Vrel.Pelkanor.Graphics.NestPlot
size 640 480
title {_TITLE}
cell xy
xlabel {_XLABEL}
ylabel {_YLABEL}
layer scatter x={_XVAR_OBS} y={_Y_OBS} group={_INDEX_OBS} names={_GROUP_OBS}
legend {_LEGENDTITLE}

# ---- fit diagnostics of linear models -----------------------------------------
# Nine cells from the observation data (the dynamics name its columns):
# residuals and RStudent by the predicted value, RStudent by leverage, the
# residuals' normal quantiles, the response by the predicted value, Cook's D
# by observation, the residuals' histogram, the residual-fit spread and the
# fit statistics.
graph Vrel.Pelkanor.Graphics.FitSummary
size 960 840
title {_TITLE}
grid 3 3
textcell 9
cell xy
xlabel Predicted Value;Predicted Value;Leverage;Quantile;Predicted Value;Observation;{Residual};Proportion Less;
ylabel {Residual};RStudent;RStudent;{Residual};{_DEPLABEL};Cook's D;Count;Fit-Mean and Residual;
layer refline y=0 cell=1
layer scatter x={Predicted} y={Residual} cell=1
layer refline y=2 cell=2
layer refline y=-2 cell=2
layer scatter x={Predicted} y={RStudent} cell=2
layer refline y=2 cell=3
layer refline y=-2 cell=3
layer scatter x={Leverage} y={RStudent} cell=3
layer qq y={Residual} cell=4
layer diagonal cell=5
layer scatter x={Predicted} y={Dependent} cell=5
layer needle x={Observation} y={CooksD} cell=6
layer histogram y={Residual} cell=7
layer spread y={Predicted} centre cell=8
layer spread y={Residual} series=1 cell=8
inset ;;;;;;;;Observations {_NOBS}
inset ;;;;;;;;Parameters {_NPARM}
inset ;;;;;;;;Error DF {_EDF}
inset ;;;;;;;;MSE {_MSE}
inset ;;;;;;;;R-Square {_RSQUARE}
inset ;;;;;;;;Adj R-Square {_ADJRSQ}

# The single graphs of the diagnostics, one cell each.
graph Vrel.Pelkanor.Graphics.ResidualByPredicted
size 560 440
title {_TITLE}
cell xy
xlabel Predicted Value
ylabel {Residual}
layer refline y=0
layer scatter x={Predicted} y={Residual}

graph Vrel.Pelkanor.Graphics.RStudentByPredicted
size 560 440
title {_TITLE}
cell xy
xlabel Predicted Value
ylabel RStudent
layer refline y=2
layer refline y=-2
layer scatter x={Predicted} y={RStudent}

graph Vrel.Pelkanor.Graphics.RStudentByLeverage
size 560 440
title {_TITLE}
cell xy
xlabel Leverage
ylabel RStudent
layer refline y=2
layer refline y=-2
layer scatter x={Leverage} y={RStudent}

graph Vrel.Pelkanor.Graphics.QQ
size 560 440
title {_TITLE}
cell xy
xlabel Quantile
ylabel {Residual}
layer qq y={Residual}

graph Vrel.Pelkanor.Graphics.ObservedByPredicted
size 560 440
title {_TITLE}
cell xy
xlabel Predicted Value
ylabel {_DEPLABEL}
layer diagonal
layer scatter x={Predicted} y={Dependent}

graph Vrel.Pelkanor.Graphics.AbsoluteResidual
size 560 440
title {_TITLE}
cell xy
xlabel Predicted Value
ylabel Absolute Residual
layer scatter x={Predicted} y={Residual} abs

graph Vrel.Pelkanor.Graphics.CooksD
size 560 440
title {_TITLE}
cell xy
xlabel Observation
ylabel Cook's D
layer needle x={Observation} y={CooksD}

graph Vrel.Pelkanor.Graphics.ResidualHistogram
size 560 440
title {_TITLE}
cell xy
xlabel {Residual}
ylabel Count
layer histogram y={Residual}

graph Vrel.Pelkanor.Graphics.RF
size 560 440
title {_TITLE}
cell xy
xlabel Proportion Less
ylabel Fit-Mean and Residual
layer spread y={Predicted} centre
layer spread y={Residual} series=1

graph Vrel.Pelkanor.Graphics.ResidualBoxplot
size 560 440
title {_TITLE}
cell xy
ylabel {Residual}
layer box x=RespNum y={Residual}

# Residuals against each continuous regressor, in panels.
graph Vrel.Pelkanor.Graphics.Residual Vrel.Pelkanor.Graphics.ResidualPanel
size 760 600
title {_TITLE}
title {_PANELLABEL}
panel
cell xy
xlabel {_SHORTXAXISLABEL#}
ylabel Residual
layer refline y=0
layer scatter x={_XVAR#} y=Residual
layer smooth x={_XVAR#} y={_SMOOTH} if=_SMOOTH
