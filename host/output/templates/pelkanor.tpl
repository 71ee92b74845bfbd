# Templates of the PELKANOR procedure's tables. Each template gives the
# title lines (with dynamics: {name} inserts a value, {name?text|else}
# chooses by a nonzero value), and per column its header ('|' breaks lines, '||' is a bar),
# format, justification, spanning header (adjacent columns with the same
# span text share one header centred over them) and whether it is hidden.
# The first matching column line counts. Without a title line the table's label is its title.
# Formats: int, f.N (N decimals, N may be {dynamic}), e.N, best (at most 12
# characters), pvalue ("<.0001" below 0.0001), oddsratio (f.3 shown as
# ">999.999" above and "<0.001" below its range). The flag sci prints an
# f.N column in e.N when one of its values would not show in N decimals.

template Vrel.Pelkanor.Timing
title Timing Breakdown (in seconds)

template Vrel.Pelkanor.Factoid

template Vrel.Pelkanor.ModelInfo
title Model Information

template Vrel.Pelkanor.NObs
nolabeltitle
column Label header=""
column N header="" format=best
column NObsRead hidden
column NObsUsed hidden
column NObsInformative hidden
column SumFreqsRead hidden
column SumFreqsUsed hidden
column SumFreqsInformative hidden
column SumWeightsRead hidden
column SumWeightsUsed hidden
column NormSumWeightsUsed hidden

template Vrel.Pelkanor.ResponseProfile
title Response Profile
# The ordered value and the outcome identify a row: a listing too wide
# for the line repeats them (or the ordered value) in every panel.
column OrderedValue format=int id
# The listing's heading of the outcomes (a numeric response's name
# right-aligned over its values); the column's label is the name alone.
column Outcome header="{OutcomeHeading}" id
column Count format=best
column TotalWeight format=f.{ndec}

template Vrel.Pelkanor.ClassLevelInfo
title Class Level Information
column Class header="Class"
column X* format={designfmt} span="Design Variables"

template Vrel.Pelkanor.SimpleStatistics
title Descriptive Statistics for Continuous Variables
column Mean format=f.4
column StdDev format=f.4
column Minimum format=best
column Maximum format=best

template Vrel.Pelkanor.ClassLevelFreq
title Class Level Frequencies by Response
format best
# The response's name (or Outcome) over the columns of its levels.
column Class
column Value
column Total
column * span="{Response}"

template Vrel.Pelkanor.ClassLevelWgt
title Class Level Weights by Response
format f.{ndec}
column Class
column Value
column Total
column * span="{Response}"

template Vrel.Pelkanor.IterHistory
title Iteration History
column Iteration format=int id
column Step id
column Ridge format=best
column Neg2LogLike format=f.4
format f.8

template Vrel.Pelkanor.LastGradient
column RowName header=""
format e.4

template Vrel.Pelkanor.ConvergenceStatus
title Convergence Status
column NullModel hidden
column Status hidden
column Reason header=""

template Vrel.Pelkanor.IConvergenceStatus
title Intercept-Only Model Convergence Status
column NullModel hidden
column Status hidden
column Reason header=""

template Vrel.Pelkanor.MConvergenceStatus
title Model Convergence Status
column NullModel hidden
column Status hidden
column Reason header=""

template Vrel.Pelkanor.FitStatistics
title Model Fit Statistics
column RowId hidden
column Equals hidden
column Criterion header="Criterion"
column InterceptOnly header="Intercept|Only" format=f.3
column InterceptAndCovariates header="Intercept|and|Covariates" format=f.3
column WithoutCovariates header="Without|Covariates" format=f.3
column WithCovariates header="With|Covariates" format=f.3
column WithConstant header="With|Constant" format=f.3
column Value format=f.4

template Vrel.Pelkanor.Neg2LogLike
title Model Fit Statistics
column RowId hidden
column Criterion header=""
column Equals header=""
column InterceptOnly hidden
column WithoutCovariates hidden
column InterceptAndCovariates header="" format=f.3
column WithCovariates header="" format=f.3
column WithConstant hidden

template Vrel.Pelkanor.GlobalTests
title Testing Global Null Hypothesis: BETA=0
column Test header="Test"
column ChiSq header="Chi-Square" format=f.4
column DF format=int
column ProbChiSq header="Pr > ChiSq" format=pvalue

template Vrel.Pelkanor.GlobalScore
title Testing Global Null Hypothesis: BETA=0
column ChiSq header="Chi-Square" format=f.4
column DF format=int
column ProbChiSq header="Pr > ChiSq" format=pvalue

template Vrel.Pelkanor.ResidualChiSq
title Residual Chi-Square Test
column ChiSq header="Chi-Square" format=f.4
column DF format=int
column ProbChiSq header="Pr > ChiSq" format=pvalue

template Vrel.Pelkanor.CumulativeModelTest
title Score Test for the Proportional Odds Assumption
column ChiSq header="Chi-Square" format=f.4
column DF format=int
column ProbChiSq header="Pr > ChiSq" format=pvalue

template Vrel.Pelkanor.ProportionalOdds
title Score Test for the Proportional Odds Assumption
column ChiSq header="Chi-Square" format=f.4
column DF format=int
column ProbChiSq header="Pr > ChiSq" format=pvalue

template Vrel.Pelkanor.EqualSlopes
title Score Test for the Equal Slopes Assumption
column ChiSq header="Chi-Square" format=f.4
column DF format=int
column ProbChiSq header="Pr > ChiSq" format=pvalue

template Vrel.Pelkanor.LackFitPartition
title Partition for the Hosmer and Lemeshow Test
column Group format=int id
column Total format=best
column EventsObserved header="Observed" format=best span="{E_Heading}"
column EventsExpected header="Expected" format=f.2 span="{E_Heading}"
column NoneventsObserved header="Observed" format=best span="{N_Heading}"
column NoneventsExpected header="Expected" format=f.2 span="{N_Heading}"
column Obs* format=best
column Exp* format=f.2

template Vrel.Pelkanor.LackFitChiSq
title Hosmer and Lemeshow Goodness-of-Fit Test
column ChiSq header="Chi-Square" format=f.4
column DF format=int
column ProbChiSq header="Pr > ChiSq" format=pvalue
column NGroups hidden

template Vrel.Pelkanor.Type3Analysis
title Type 3 Analysis of Effects
column Effect header="Effect"
column DF format=int
column WaldChiSq header="Wald|Chi-Square" format=f.4
column ProbChiSq header="Pr > ChiSq" format=pvalue

template Vrel.Pelkanor.ModelANOVA
title Joint Tests
column Effect header="Effect"
column DF format=int
column WaldChiSq header="Wald|Chi-Square" format=f.4
column ProbChiSq header="Pr > ChiSq" format=pvalue

template Vrel.Pelkanor.EffectNotInModel
title Analysis of Effects Eligible for Entry
column Effect header="Effect"
column DF format=int
column ScoreChiSq header="Score|Chi-Square" format=f.4
column ProbChiSq header="Pr > ChiSq" format=pvalue

template Vrel.Pelkanor.VariablesNotInModel
title Analysis of Effects Eligible for Entry
column Effect header="Effect"
column DF format=int
column ScoreChiSq header="Score|Chi-Square" format=f.4
column ProbChiSq header="Pr > ChiSq" format=pvalue

template Vrel.Pelkanor.EffectInModel
title Analysis of Effects Eligible for Removal
column Effect header="Effect"
column DF format=int
column WaldChiSq header="Wald|Chi-Square" format=f.4
column ProbChiSq header="Pr > ChiSq" format=pvalue

template Vrel.Pelkanor.FastElimination
title Summary of Fast Backward Elimination
column DF format=int
column ResidualDF format=int
column ChiSq format=f.4
column ResidualChiSq format=f.4
column ProbChiSq format=pvalue
column ProbResidualChiSq format=pvalue

template Vrel.Pelkanor.ForwardSummary
title Summary of Forward Selection
column Step id
column EffectEntered id
column EffectRemoved id
column ScoreChiSq format=f.4
column WaldChiSq format=f.4
column ProbChiSq format=pvalue

template Vrel.Pelkanor.BackwardSummary
title Summary of Backward Elimination
column Step id
column EffectEntered id
column EffectRemoved id
column ScoreChiSq format=f.4
column WaldChiSq format=f.4
column ProbChiSq format=pvalue

template Vrel.Pelkanor.StepwiseSummary
title Summary of Stepwise Selection
column Step id
column EffectEntered id
column EffectRemoved id
column ScoreChiSq format=f.4
column WaldChiSq format=f.4
column ProbChiSq format=pvalue

template Vrel.Pelkanor.TestStmts
title Linear Hypotheses Testing Results
column Status header=""
column WaldChiSq header="Wald|Chi-Square" format=f.4
column DF format=int
column ProbChiSq header="Pr > ChiSq" format=pvalue

template Vrel.Pelkanor.OneTestStmt
title Linear Hypothesis Testing Results for {TestLabel}
column Status header=""
column WaldChiSq header="Wald|Chi-Square" format=f.4
column DF format=int
column ProbChiSq header="Pr > ChiSq" format=pvalue

template Vrel.Pelkanor.TestPrint1
column RowName header=""
format best

template Vrel.Pelkanor.TestPrint2
column RowName header=""
format best

template Vrel.Pelkanor.ParameterEstimates
title Analysis of {TitleMLE?Maximum Likelihood }{TitleCMLE?Conditional Maximum Likelihood }{TitlePMLE?Penalized Maximum Likelihood }Estimates
column Variable header="Parameter"
column ClassVal* header=""
column DF format=int
column Estimate format=f.4 sci
column StdErr header="Standard|Error" format=f.4 sci
column WaldChiSq header="Wald|Chi-Square" format=f.4
column ProbChiSq header="Pr > ChiSq" format=pvalue
column StandardizedEst header="Standardized|Estimate" format=f.4
column PartialCorr header="Partial|Correlation" format=f.4
column ExpEst header="Exp(Est)" format=f.3
column tValue header="t Value" format=f.2
column Probt header="Pr > ||t||" format=pvalue
column LowerCL format=f.4 sci
column UpperCL format=f.4 sci
column _ESTTYPE_ hidden

template Vrel.Pelkanor.OddsRatios
title Odds Ratio Estimates
column Effect header="Effect"
column OddsRatioEst header="Point|Estimate" format=oddsratio
column LowerCL header="Lower" format=oddsratio span="{confid1}% Wald Confidence Limits"
column UpperCL header="Upper" format=oddsratio span="{confid1}% Wald Confidence Limits"
column pValue header="p-Value" format=pvalue
column PctChangeInOdds header="Percent Change|in Odds" format=f.3
column OddsRatioEstDisplay hidden
column LowerCLDisplay hidden
column UpperCLDisplay hidden
column _* hidden

template Vrel.Pelkanor.OddsRatiosWald
title Odds Ratio Estimates and Wald Confidence Intervals
format f.4
# The limits share one header over Lower and Upper, as in the Odds Ratio
# Estimates table, so that the table fits the line size.
column OddsRatioLabel header="Label"
column Unit format=best
column OddsRatioEst header="Point|Estimate" sci
column LowerCL sci header="Lower" span="{Confidence}% Wald|Confidence Limits"
column UpperCL sci header="Upper" span="{Confidence}% Wald|Confidence Limits"
column pValue format=pvalue
# The comparison's parts are carried for tools and plots; the listing
# shows the effect text, which holds them all.
column _VARIABLE hidden
column _DIFF_UNIT hidden
column _LOGIT hidden
column _AT hidden
column ORGroup hidden
column DisplayLabel hidden

template Vrel.Pelkanor.OddsRatiosPL
title Odds Ratio Estimates and Profile-Likelihood Confidence Intervals
format f.4
# The limits share one header over Lower and Upper, as in the Odds Ratio
# Estimates table, so that the table fits the line size.
column OddsRatioLabel header="Label"
column Unit format=best
column OddsRatioEst header="Point|Estimate" sci
column LowerCL sci header="Lower" span="{Confidence}% Profile-|Likelihood|Confidence Limits"
column UpperCL sci header="Upper" span="{Confidence}% Profile-|Likelihood|Confidence Limits"
column pValue format=pvalue
# The comparison's parts are carried for tools and plots; the listing
# shows the effect text, which holds them all.
column _VARIABLE hidden
column _DIFF_UNIT hidden
column _LOGIT hidden
column _AT hidden
column ORGroup hidden
column DisplayLabel hidden

template Vrel.Pelkanor.Equation
title Linear Dependence Between Parameters

template Vrel.Pelkanor.ClparmPL
column ClassVal* header=""
column Estimate format=f.4 sci
# The limits share one header over Lower and Upper, as in the odds-ratio
# tables, so that the table fits the line size.
column LowerCL header="Lower" format=f.4 sci span="{confid1}% Profile-|Likelihood|Confidence Limits"
column UpperCL header="Upper" format=f.4 sci span="{confid1}% Profile-|Likelihood|Confidence Limits"

template Vrel.Pelkanor.ClparmWald
column ClassVal* header=""
column Estimate format=f.4 sci
column LowerCL header="Lower" format=f.4 sci span="{confid1}% Wald|Confidence Limits"
column UpperCL header="Upper" format=f.4 sci span="{confid1}% Wald|Confidence Limits"

template Vrel.Pelkanor.CloddsPL
column Unit format=best
column OddsRatioEst header="Estimate" format=f.3 sci
column LowerCL header="Lower" format=f.3 sci span="{confid2}% Profile-|Likelihood|Confidence Limits"
column UpperCL header="Upper" format=f.3 sci span="{confid2}% Profile-|Likelihood|Confidence Limits"
column pValue header="p-Value" format=pvalue
column PctChangeInOdds format=f.3
column OddsRatioEstDisplay hidden
column LowerCLDisplay hidden
column UpperCLDisplay hidden
column _* hidden

template Vrel.Pelkanor.CloddsWald
column Unit format=best
column OddsRatioEst header="Estimate" format=f.3 sci
column LowerCL header="Lower" format=f.3 sci span="{confid2}% Wald|Confidence Limits"
column UpperCL header="Upper" format=f.3 sci span="{confid2}% Wald|Confidence Limits"
column pValue header="p-Value" format=pvalue
column PctChangeInOdds format=f.3
column OddsRatioEstDisplay hidden
column LowerCLDisplay hidden
column UpperCLDisplay hidden
column _* hidden

template Vrel.Pelkanor.OddsEst
column Unit format=best
column OddsRatioEst header="Estimate" format=f.3
column OddsRatioEstDisplay hidden
column _* hidden

template Vrel.Pelkanor.GoodnessOfFit
title {Title}
column DF format=int
column ChiSq header="Value" format=f.4
column ChiSqDivDF header="Value/DF" format=f.4
column ProbChiSq header="Pr > ChiSq" format=pvalue

template Vrel.Pelkanor.Association
title Association of Predicted Probabilities and Observed Responses

template Vrel.Pelkanor.Classification
title Classification Table
column control_var hidden
column ProbEvent header="Prob|Event" format=f.3 id
column ProbLevel header="Prob|Level" format=f.3 id
column Correct header="Percent|Correct" format=f.1
column CorrectEvents header="Correct|Events" format=best
column CorrectNonevents header="Correct|Non-|Events" format=best
column IncorrectEvents header="Incorrect|Events" format=best
column IncorrectNonevents header="Incorrect|Non-|Events" format=best
column Sensitivity format=f.1
column Specificity format=f.1
column FalsePositive header="False|POS" format=f.1
column FalseNegative header="False|NEG" format=f.1
column PPV format=f.1
column NPV format=f.1

template Vrel.Pelkanor.CovB
title Estimated Covariance Matrix
column RowName header="Parameter"
format e.4

template Vrel.Pelkanor.CorrB
title Estimated Correlation Matrix
column RowName header="Parameter"
format f.4

template Vrel.Pelkanor.ContrastTest
title Contrast Test Results
column DF format=int
column WaldChiSq header="Wald|Chi-Square" format=f.4
column ProbChiSq header="Pr > ChiSq" format=pvalue

template Vrel.Pelkanor.ContrastEstimate
title Contrast Estimation and Testing Results by Row
column Row format=int
column StdErr header="Standard|Error"
column Alpha format=f.2
column LowerLimit header="Lower|Limit"
column UpperLimit header="Upper|Limit"
column WaldChiSq header="Wald|Chi-Square"
column ProbChiSq header="Pr > ChiSq" format=pvalue
format f.4

template Vrel.Pelkanor.ContrastCoeff
title Coefficients of Contrast {ContrastLabel}
format best

template Vrel.VARCULLER.LevelInfo
column Levels format=int
column Values header="Values"

template Vrel.VARCULLER.PolynomialDetails

template Vrel.VARCULLER.PolynomialScaling
column Variable header="Variable"
column nObs header="Number of|Observations" format=best
column SumFreqs header="Sum of|Frequencies" format=best
column SumWeights header="Sum of|Weights" format=best
column SumSq header="Sum of|Squares" format=best
column * format=best

template Vrel.VARCULLER.SplineKnots
column KnotNumber header="Knot|Number" format=int id
column ScaleKnotNumber header="Scale Knot|Number" format=int
column Boundary header="Boundary" format=int
column Control hidden
column * format=best

template Vrel.VARCULLER.BSplineDetails
column Variable hidden
column Control hidden
column SupportingKnots header="Support Knots"
column StartKnot hidden
column endKnot hidden
column Left header="Support|Left" format=best
column Right header="Support|Right" format=best
column * format=int

template Vrel.VARCULLER.LagInfo

template Vrel.VARCULLER.LagDesign
column Control hidden
column Role format=int
column * format=best

template Vrel.VARCULLER.LagDesignLevels
column Control hidden
column Role format=int
column * format=int

template Vrel.VARCULLER.TPFSplineDetails
column Variable hidden
column BreakKnot header="Break Knot" format=best
column * format=int

template Vrel.Pelkanor.EffectsInModel
title Analysis of Effects Eligible for Removal
column Effect header="Effect"
column DF format=int
column WaldChiSq header="Wald|Chi-Square" format=f.4
column ProbChiSq header="Pr > ChiSq" format=pvalue

template vrel.Pelkanor.BestSubsets
title Regression Models Selected by Score Criterion
column control_var hidden
column NumberOfVariables header="Number of|Variables" format=int id
column ScoreChiSq header="Score|Chi-Square" format=f.4
column VariablesInModel header="Variables Included in Model"
template Vrel.Pelkanor.ROCModelInfo

template Vrel.Pelkanor.ROCAssociation
title ROC Association Statistics
column ROCModel header="ROC Model"
column Area format=f.4 span="Mann-Whitney"
column StdErr header="Standard|Error" format=f.4 span="Mann-Whitney"
column LowerArea header="Lower" format=f.4 span="{confid1}% Wald Confidence Limits"
column UpperArea header="Upper" format=f.4 span="{confid1}% Wald Confidence Limits"
column SomersD header="Somers' D" format=f.4
column Gamma format=f.4
column TauA header="Tau-a" format=f.4

template Vrel.Pelkanor.ROCCov
title ROC Association Covariance Matrix
column RowName header="ROC Model"
format f.6

template Vrel.Pelkanor.ROCContrastCoeff
title ROC Contrast Coefficients
column RowName header="ROC Model"
format best

template Vrel.Pelkanor.ROCContrastCov
title ROC Contrast Covariance Matrix
column RowName header="Contrast"
format f.6

template Vrel.Pelkanor.ROCContrastTest
title ROC Contrast Test Results
column DF format=int
column ChiSquare header="Chi-Square" format=f.4
column ProbChiSq header="Pr > ChiSq" format=pvalue

template Vrel.Pelkanor.ROCContrastEstimate
title ROC Contrast Estimation and Testing Results by Row
column Estimate format=f.4
column StdErr header="Standard|Error" format=f.4
column LowerCL header="Lower" format=f.4 span="{confid1}% Wald Confidence Limits"
column UpperCL header="Upper" format=f.4 span="{confid1}% Wald Confidence Limits"
column ChiSquare header="Chi-Square" format=f.4
column ProbChiSq header="Pr > ChiSq" format=pvalue
template Vrel.Pelkanor.Influence
title Regression Diagnostics
column CaseNum header="Case|Number" format=int id
column CASENUM header="Case|Number" format=int id
column _ID id
column _FREQ_ hidden
column _WEIGHT_ hidden
column _FittedObservation hidden
column _FITTEDOBSERVATION hidden
column _OUTCOME hidden
column _INDEX hidden
column _CHARACTER hidden
template Vrel.Pelkanor.ScoreFitStat
title Fit Statistics for SCORE Data
column DataSet header="Data Set" id
column Freq header="Total|Frequency" format=best
column Weight header="Total|Weight" format=best
column LogLike header="Log|Likelihood" format=f.4
column FullLogLike header="Full Log|Likelihood" format=f.4
column MisClass header="Misclassification|Rate" format=f.4
column AUC header="Area Under|the ROC|Curve" format=f.4
column AIC format=f.4
column AICC format=f.4
column BIC format=f.4
column SC format=f.4
column RSquare header="R-Square" format=f.4
column AdjRSquare header="Max-Rescaled|R-Square" format=f.4
column BrierScore header="Brier|Score" format=f.4
column BrierRel header="Brier|Reliability" format=f.4

# Tables of the post-fitting statements (printed by the post-fitting bridge).
template Vrel.Pelkanor.Estimate
title Estimate
format f.4
column Label header="Label"
column StdErr header="Standard|Error"
column zValue header="z Value" format=f.2
column Probz header="Pr > ||z||" format=pvalue
column Adjp header="Adj P" format=pvalue
column Alpha format=f.2
column AdjLower header="Adj|Lower"
column AdjUpper header="Adj|Upper"
column ExpEstimate header="Exponentiated"
column LowerExp header="Exponentiated|Lower"
column UpperExp header="Exponentiated|Upper"
column StdErrMu header="Standard Error|of Mean"
column LowerMu header="Lower|Mean"
column UpperMu header="Upper|Mean"

template Vrel.Pelkanor.LSMeans
title Least Squares Means
format f.4
column StdErr header="Standard|Error"
column zValue header="z Value" format=f.2
column Probz header="Pr > ||z||" format=pvalue
column Alpha format=f.2
column StdErrMu header="Standard Error|of Mean"
column LowerMu header="Lower|Mean"
column UpperMu header="Upper|Mean"

template Vrel.Pelkanor.Diffs
title Differences of Least Squares Means
format f.4
column StdErr header="Standard|Error"
column zValue header="z Value" format=f.2
column Probz header="Pr > ||z||" format=pvalue
column Adjp header="Adj P" format=pvalue
column Alpha format=f.2
column AdjLower header="Adj|Lower"
column AdjUpper header="Adj|Upper"

template Vrel.Pelkanor.LSMEstimates
title Least Squares Means Estimates
format f.4
column StdErr header="Standard|Error"
column zValue header="z Value" format=f.2
column Probz header="Pr > ||z||" format=pvalue
column Adjp header="Adj P" format=pvalue
column Alpha format=f.2
column AdjLower header="Adj|Lower"
column AdjUpper header="Adj|Upper"
column ExpEstimate header="Exponentiated"
column LowerExp header="Exponentiated|Lower"
column UpperExp header="Exponentiated|Upper"
column StdErrMu header="Standard Error|of Mean"
column LowerMu header="Lower|Mean"
column UpperMu header="Upper|Mean"

template Vrel.Pelkanor.SliceTests
title Tests of Effect Slices
column NumDF header="Num|DF" format=int
column ChiSq header="Chi-Square" format=f.2
column ProbChiSq header="Pr > ChiSq" format=pvalue

template Vrel.Pelkanor.SimpleDiffs
title Simple Differences of Least Squares Means
format f.4
column StdErr header="Standard|Error"
column zValue header="z Value" format=f.2
column Probz header="Pr > ||z||" format=pvalue
column Adjp header="Adj P" format=pvalue
column Alpha format=f.2
column AdjLower header="Adj|Lower"
column AdjUpper header="Adj|Upper"

template Vrel.Pelkanor.Coef
title Coefficients
format best
template Vrel.Pelkanor.ExactTests
title Conditional Exact Tests
column Effect header="Effect"
column Test header="Test"
column Statistic header="Statistic" format=best
column ExactPValue header="Exact|p-Value" format=pvalue
column MidPValue header="Mid|p-Value" format=pvalue

template Vrel.Pelkanor.ExactParmEst
title Exact Parameter Estimates
column Parameter header="Parameter"
column Estimate header="Estimate" format=f.4
column Indicator header=""
column LowerCL header="Lower" format=f.4 span="{confid1}% Confidence Limits"
column UpperCL header="Upper" format=f.4 span="{confid1}% Confidence Limits"
column PValue header="{onesided?One-sided|Two-sided}|p-Value" format=pvalue
column MidPValue header="Mid|p-Value" format=pvalue

template Vrel.Pelkanor.ExactOddsRatio
title Exact Odds Ratios
column Parameter header="Parameter"
column Estimate header="Estimate" format=oddsratio
column Indicator header=""
column LowerCL header="Lower" format=oddsratio span="{confid1}% Confidence Limits"
column UpperCL header="Upper" format=oddsratio span="{confid1}% Confidence Limits"
column PValue header="{onesided?One-sided|Two-sided}|p-Value" format=pvalue
column MidPValue header="Mid|p-Value" format=pvalue

template Vrel.Pelkanor.StrataSummary
title Strata Summary
column Pattern header="Response Pattern" format=int id
column Events header="Events" format=int
column NonEvents header="Non-Events" format=int
column NumberOfStrata header="Number of Strata" format=int
column TotalFrequency header="Frequency" format=int
