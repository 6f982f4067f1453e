# Writes the reference answers of R's Hartigan-Wong k-means that the K-means tests compare with.
#
#   cd tests/data/kmeans && Rscript make_fixtures.R
#
# Each data set is an integer matrix (points in rows, features in columns, every value a 16-bit
# integer as the program stores its features) with K starting centres taken from its own rows.
# R is run once, with
#   kmeans(x, centers = x[idx, ], algorithm = "Hartigan-Wong", iter.max = 1000)
# and the answer is written beside the data, so the tests need no R. File layout (free format):
#   line 1        M P K
#   line 2        idx(1..K)              rows of x used as starting centres, 1-based
#   next M lines  x(i, 1..P)
#   next line     cluster(1..M)          R's partition
#   next line     withinss(1..K)         R's within-cluster sums of squares, 17 significant digits
# Files are written in the C locale with "\n" line ends.

write_case <- function(name, x, idx, note) {
  storage.mode(x) <- "double"
  stopifnot(all(x == round(x)), all(abs(x) <= 32767), !any(duplicated(x[idx, , drop = FALSE])))
  fit <- kmeans(x, centers = x[idx, , drop = FALSE], algorithm = "Hartigan-Wong", iter.max = 1000)
  con <- file(paste0(name, ".txt"), "w")
  on.exit(close(con))
  writeLines(paste("#", note), con)
  writeLines(paste(nrow(x), ncol(x), length(idx)), con)
  writeLines(paste(idx, collapse = " "), con)
  for (i in seq_len(nrow(x))) writeLines(paste(sprintf("%d", as.integer(x[i, ])), collapse = " "), con)
  writeLines(paste(fit$cluster, collapse = " "), con)
  writeLines(paste(sprintf("%.17g", fit$withinss), collapse = " "), con)
  cat(sprintf("%-18s M=%3d P=%3d K=%2d iter=%d tot.withinss=%.10g\n", name, nrow(x), ncol(x),
              length(idx), fit$iter, fit$tot.withinss))
}

set.seed(20240925)

# 1. Three well separated groups in four dimensions; two starting centres in one group.
g <- rep(1:3, each = 15)
x <- round(cbind(g * 4000, -g * 3000, g * g * 500, 0) + matrix(rnorm(45 * 4, sd = 600), 45))
write_case("separated", x, c(1, 2, 40), "three groups, two starting centres in the first")

# 2. A 6 x 6 integer lattice: many points at exactly equal distances from two or more centres.
x <- as.matrix(expand.grid(0:5, 0:5))
write_case("lattice_ties", x, c(1, 6, 31, 36), "lattice corners as centres, exact ties")

# 3. Points on a line, equally spaced: ties between neighbouring centres at every midpoint.
x <- matrix(c(0:11) * 2, ncol = 1)
write_case("line_ties", x, c(2, 5, 11), "equally spaced points on a line")

# 4. Repeated points: few distinct rows, each several times (zero distances and equal sums).
base <- matrix(c(0, 0, 10, 0, 0, 10, 10, 10, 5, 5), ncol = 2, byrow = TRUE)
x <- base[rep(1:5, times = c(4, 3, 3, 2, 5)), ]
write_case("repeated_points", x, c(1, 5, 8), "five distinct points, repeated")

# 5. Overlapping random data over the whole 16-bit range: many transfers in both stages.
x <- matrix(sample(-32767:32767, 200 * 12, replace = TRUE), 200)
write_case("uniform_overlap", x, c(3, 17, 58, 99, 123, 187), "uniform values, six clusters")

# 6. Rows of a symmetric relatedness-like matrix with four blocks and a full diagonal.
n <- 60
blk <- rep(1:4, times = c(10, 20, 12, 18))
r <- matrix(round(rnorm(n * n, sd = 1500)), n)
r <- round((r + t(r)) / 2) + ifelse(outer(blk, blk, "=="), 8000, -2000)
diag(r) <- 32767
write_case("relatedness_rows", r, c(5, 6, 7, 8), "relatedness-like rows, four blocks")

# 7. Two clusters (each iteration ends after the first quick-transfer stage).
x <- round(rbind(matrix(rnorm(20 * 3, 0, 900), 20), matrix(rnorm(20 * 3, 1500, 900), 20)))
write_case("two_clusters", x, c(1, 2), "K = 2, overlapping groups")

# 8. Values at the ends of the 16-bit range.
x <- matrix(sample(c(-32767, -32766, -1, 0, 1, 32766, 32767), 30 * 5, replace = TRUE), 30)
x <- x[!duplicated(x), , drop = FALSE]
write_case("extremes", x, c(1, 2, 3), "values at the ends of the 16-bit range")
