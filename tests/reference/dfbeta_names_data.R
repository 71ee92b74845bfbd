# Writes tests/diagnostics/data/dfbeta_names.csv: 90 rows with a three-level
# response whose levels hold blanks (r), one whose levels share their first
# 15 characters (r2), a binary response y and two covariates whose 32-
# character names share their first 25 characters.
i <- 1:90
d <- data.frame(
  r = c("Satisfied a lot", "Satisfied a bit", "Not satisfied")[(i * 7) %% 3 + 1],
  r2 = paste0(strrep("L", 15), c("1", "2", "3"))[(i * 5) %% 3 + 1],
  y = (i * 11) %% 2,
  x = round(sin(i), 4))
d[[paste0(strrep("v", 25), "_first1")]] <- round(cos(i), 4)
d[[paste0(strrep("v", 25), "_secnd2")]] <- round(sin(2 * i), 4)
write.csv(d, "tests/diagnostics/data/dfbeta_names.csv", row.names = FALSE, quote = FALSE)
