/* Least-squares fits of one phenotype on every column of a loaded chunk of
 * variants, in one call: for each column, over the samples where the column
 * has a value, the slope of y on x, its standard error and the number of
 * samples used. The same numbers lm(y ~ x) gives, computed from centred sums
 * so that they do not lose digits to cancellation.
 *
 * Each column's result depends on that column and y alone, computed in a fixed
 * order: a variant gets the same bits whichever chunk or shard it is loaded in.
 *
 * Built by tools/scan/build.sh with R CMD SHLIB; called from tools/scan/fit.R. */
#include <math.h>
#include <string.h>

#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>

/* Every sum below keeps four partial sums, one per element position modulo
 * four, held as two pairs (a vector extension of GCC and clang; two SSE2
 * registers on x86-64), and adds them in one fixed order at the end. The loops
 * then run at the speed of memory rather than of one chain of dependent
 * additions, and give the same bits on every run. */
typedef double Pair __attribute__((vector_size(16)));
typedef long long Mask __attribute__((vector_size(16)));

static Pair load_pair(const double* p) {
  Pair v;
  memcpy(&v, p, sizeof v);
  return v;
}

static double total(Pair a, Pair b) { return (a[0] + a[1]) + (b[0] + b[1]); }

/* The pair's elements where mask is set, 0 elsewhere. */
static Pair keep(Pair v, Mask m) { return (Pair)((Mask)v & m); }

/* Sum of x (NaN as soon as one value is missing). */
static double sum_all(const double* x, R_xlen_t n) {
  Pair a = {0, 0}, b = {0, 0};
  R_xlen_t i = 0;
  for (; i + 4 <= n; i += 4) {
    a += load_pair(x + i);
    b += load_pair(x + i + 2);
  }
  for (; i < n; ++i) {
    if ((i & 3) < 2) a[i & 1] += x[i]; else b[i & 1] += x[i];
  }
  return total(a, b);
}

/* Centred sums of squares and products of a column with every sample present. */
static void moments_all(const double* x, const double* y, R_xlen_t n, double mx, double my,
                        double* sxx, double* sxy) {
  const Pair vmx = {mx, mx}, vmy = {my, my};
  Pair a = {0, 0}, b = {0, 0}, c = {0, 0}, d = {0, 0};
  R_xlen_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const Pair dx0 = load_pair(x + i) - vmx, dx1 = load_pair(x + i + 2) - vmx;
    a += dx0 * dx0;
    b += dx1 * dx1;
    c += dx0 * (load_pair(y + i) - vmy);
    d += dx1 * (load_pair(y + i + 2) - vmy);
  }
  for (; i < n; ++i) {
    const double dx = x[i] - mx, dy = y[i] - my;
    if ((i & 3) < 2) {
      a[i & 1] += dx * dx;
      c[i & 1] += dx * dy;
    } else {
      b[i & 1] += dx * dx;
      d[i & 1] += dx * dy;
    }
  }
  *sxx = total(a, b);
  *sxy = total(c, d);
}

/* The same sums over the samples where x has a value, for a column with
 * missing calls: count, means, and centred sums of squares and products. */
typedef struct {
  double count, mx, my, sxx, sxy, syy;
} Moments;

static Moments moments_present(const double* x, const double* y, R_xlen_t n) {
  const Pair one = {1, 1};
  Pair c0 = {0, 0}, c1 = {0, 0}, x0 = {0, 0}, x1 = {0, 0}, y0 = {0, 0}, y1 = {0, 0};
  R_xlen_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const Pair a = load_pair(x + i), b = load_pair(x + i + 2);
    const Mask ma = a == a, mb = b == b; /* false exactly where the value is NaN */
    c0 += keep(one, ma);
    c1 += keep(one, mb);
    x0 += keep(a, ma);
    x1 += keep(b, mb);
    y0 += keep(load_pair(y + i), ma);
    y1 += keep(load_pair(y + i + 2), mb);
  }
  for (; i < n; ++i) {
    if (ISNAN(x[i])) continue;
    if ((i & 3) < 2) {
      c0[i & 1] += 1;
      x0[i & 1] += x[i];
      y0[i & 1] += y[i];
    } else {
      c1[i & 1] += 1;
      x1[i & 1] += x[i];
      y1[i & 1] += y[i];
    }
  }
  Moments m;
  m.count = total(c0, c1);
  m.mx = m.count > 0 ? total(x0, x1) / m.count : 0;
  m.my = m.count > 0 ? total(y0, y1) / m.count : 0;
  const Pair vmx = {m.mx, m.mx}, vmy = {m.my, m.my};
  Pair a0 = {0, 0}, a1 = {0, 0}, b0 = {0, 0}, b1 = {0, 0}, d0 = {0, 0}, d1 = {0, 0};
  for (i = 0; i + 4 <= n; i += 4) {
    const Pair a = load_pair(x + i), b = load_pair(x + i + 2);
    const Mask ma = a == a, mb = b == b;
    const Pair dx0 = keep(a - vmx, ma), dx1 = keep(b - vmx, mb);
    const Pair dy0 = keep(load_pair(y + i) - vmy, ma), dy1 = keep(load_pair(y + i + 2) - vmy, mb);
    a0 += dx0 * dx0;
    a1 += dx1 * dx1;
    b0 += dx0 * dy0;
    b1 += dx1 * dy1;
    d0 += dy0 * dy0;
    d1 += dy1 * dy1;
  }
  for (; i < n; ++i) {
    if (ISNAN(x[i])) continue;
    const double dx = x[i] - m.mx, dy = y[i] - m.my;
    if ((i & 3) < 2) {
      a0[i & 1] += dx * dx;
      b0[i & 1] += dx * dy;
      d0[i & 1] += dy * dy;
    } else {
      a1[i & 1] += dx * dx;
      b1[i & 1] += dx * dy;
      d1[i & 1] += dy * dy;
    }
  }
  m.sxx = total(a0, a1);
  m.sxy = total(b0, b1);
  m.syy = total(d0, d1);
  return m;
}

/* scan_fit(G, y): G a double matrix of samples x variants (NA where a call is
 * missing), y the phenotype (no NA). Returns a variants x 3 matrix of slope,
 * standard error and samples used; slope and error are NA where the column
 * has fewer than three values or does not vary. */
SEXP scan_fit(SEXP G, SEXP yv) {
  if (!isReal(G) || !isMatrix(G) || !isReal(yv)) error("scan_fit: G must be a double matrix and y a double vector");
  const R_xlen_t n = nrows(G);
  const R_xlen_t m = ncols(G);
  if (XLENGTH(yv) != n) error("scan_fit: y has %lld values, G has %lld rows", (long long)XLENGTH(yv), (long long)n);
  const double* g = REAL(G);
  const double* y = REAL(yv);
  for (R_xlen_t i = 0; i < n; ++i) {
    if (!R_FINITE(y[i])) error("scan_fit: y has a missing or infinite value");
  }
  const double yMean = sum_all(y, n) / (double)n;
  double yyAll;
  {
    double unused;
    moments_all(y, y, n, yMean, yMean, &yyAll, &unused);
  }

  SEXP out = PROTECT(allocMatrix(REALSXP, m, 3));
  double* beta = REAL(out);
  double* se = beta + m;
  double* used = se + m;
  for (R_xlen_t j = 0; j < m; ++j) {
    const double* x = g + j * n;
    double count = (double)n, sxx, sxy, syy = yyAll;
    const double sx = sum_all(x, n);
    if (!ISNAN(sx)) {
      moments_all(x, y, n, sx / count, yMean, &sxx, &sxy);
    } else {
      /* Missing calls: every sum runs over the samples with a value only. */
      const Moments m = moments_present(x, y, n);
      count = m.count;
      sxx = m.sxx;
      sxy = m.sxy;
      syy = m.syy;
    }
    used[j] = count;
    if (count < 3 || !(sxx > 0)) {
      beta[j] = NA_REAL;
      se[j] = NA_REAL;
      continue;
    }
    const double b = sxy / sxx;
    double rss = syy - b * sxy;
    if (rss < 0) rss = 0;
    beta[j] = b;
    se[j] = sqrt(rss / (count - 2) / sxx);
  }
  UNPROTECT(1);
  return out;
}

/* Through void (*)(void), the one function type that converts to any other. */
static const R_CallMethodDef calls[] = {{"scan_fit", (DL_FUNC)(void (*)(void))scan_fit, 2}, {NULL, NULL, 0}};

void R_init_fit(DllInfo* info) {
  R_registerRoutines(info, NULL, calls, NULL, NULL);
  R_useDynamicSymbols(info, FALSE);
}
