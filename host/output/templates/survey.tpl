# Templates of the tables of a survey-design analysis (design-based global
# tests, the covariance matrices and the survey summaries).

template Vrel.Surveypelkanor.GlobalTests
title Testing Global Null Hypothesis: BETA=0
title {RaoScottFootNote}
column Test header="Test"
column ChiSq header="Chi-Square" format=f.4
column NumDF header="Num DF" format=best
column DenDF header="Den DF" format=best
column FValue header="F Value" format=f.2
column ProbF header="Pr > F" format=pvalue
column ProbChiSq header="Pr > ChiSq" format=pvalue

template Vrel.Surveypelkanor.GlobalTestsChiSquare
title Testing Global Null Hypothesis: BETA=0
title {RaoScottFootNote}
column Test header="Test"
column ChiSq header="Chi-Square" format=f.4
column DF format=best
column ProbChiSq header="Pr > ChiSq" format=pvalue

template Vrel.Surveypelkanor.CovB
title Estimated Covariance Matrix
column RowName header="Parameter"
format e.4

template Vrel.Surveypelkanor.CorrB
title Estimated Correlation Matrix
column RowName header="Parameter"
format f.4

template Vrel.SurveyPelkanor.Factoid

template Vrel.SurveyPelkanor.StrataInfo
title Stratum Information
column Stratum header="Stratum Index" format=int id
column nObs header="N Obs" format=best
column Clusters header="Clusters" format=best
column PopulationTotal header="Population Total" format=best
column Rate header="Sampling Rate" format=f.4
