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

/* Every sum below keeps eight partial sums, one per element position modulo
 * eight, held as four pairs (a vector extension of GCC and clang; SSE2
 * registers on x86-64), and adds them in one fixed order at the end. Eight
 * independent chains hide the latency of an addition, so the loops run at the
 * speed of the loads rather than of one chain of dependent additions, and
 * give the same bits on every run. */
typedef double Pair __attribute__((vector_size(16)));
typedef long long Mask __attribute__((vector_size(16)));
enum { kPairs = 4, kLanes = 2 * kPairs };

typedef struct {
  Pair p[kPairs];
} Lanes;

static Pair load_pair(const double* p) {
  Pair v;
  memcpy(&v, p, sizeof v);
  return v;
}

static Lanes zero_lanes(void) {
  Lanes l;
#pragma GCC unroll 4
  for (int k = 0; k < kPairs; ++k) l.p[k] = (Pair){0, 0};
  return l;
}

static double total(const Lanes* l) {
  return ((l->p[0][0] + l->p[0][1]) + (l->p[1][0] + l->p[1][1])) +
         ((l->p[2][0] + l->p[2][1]) + (l->p[3][0] + l->p[3][1]));
}

/* The pair's elements where mask is set, 0 elsewhere. */
static Pair keep(Pair v, Mask m) { return (Pair)((Mask)v & m); }

/* The elements past the last whole block of eight, padded to a block with
 * pad: padding that adds nothing keeps every element in its own lane. */
static void tail_block(const double* x, R_xlen_t n, R_xlen_t i, double pad, double* block) {
  for (int k = 0; k < kLanes; ++k) block[k] = i + k < n ? x[i + k] : pad;
}

static inline void sum_block(Lanes* a, const double* x) {
#pragma GCC unroll 4
  for (int k = 0; k < kPairs; ++k) a->p[k] += load_pair(x + 2 * k);
}

/* Sum of x (NaN as soon as one value is missing). */
static double sum_all(const double* x, R_xlen_t n) {
  Lanes a = zero_lanes();
  R_xlen_t i = 0;
  for (; i + kLanes <= n; i += kLanes) sum_block(&a, x + i);
  if (i < n) {
    double tx[kLanes];
    tail_block(x, n, i, 0, tx);
    sum_block(&a, tx);
  }
  return total(&a);
}

static inline void moments_block(Lanes* a, Lanes* b, const double* x, const double* y, Pair vmx, Pair vmy) {
#pragma GCC unroll 4
  for (int k = 0; k < kPairs; ++k) {
    const Pair dx = load_pair(x + 2 * k) - vmx;
    a->p[k] += dx * dx;
    b->p[k] += dx * (load_pair(y + 2 * k) - vmy);
  }
}

/* Centred sums of squares and products of a column with every sample present. */
static void moments_all(const double* x, const double* y, R_xlen_t n, double mx, double my, double* sxx, double* sxy) {
  const Pair vmx = {mx, mx}, vmy = {my, my};
  Lanes a = zero_lanes(), b = zero_lanes();
  R_xlen_t i = 0;
  for (; i + kLanes <= n; i += kLanes) moments_block(&a, &b, x + i, y + i, vmx, vmy);
  if (i < n) {
    double tx[kLanes], ty[kLanes];
    tail_block(x, n, i, mx, tx);
    tail_block(y, n, i, my, ty);
    moments_block(&a, &b, tx, ty, vmx, vmy);
  }
  *sxx = total(&a);
  *sxy = total(&b);
}

/* The same sums over the samples where x has a value, for a column with
 * missing calls: count, means, and centred sums of squares and products. */
typedef struct {
  double count, mx, my, sxx, sxy, syy;
} Moments;

static inline void present_block(Lanes* c, Lanes* sx, Lanes* sy, const double* x, const double* y) {
  const Pair one = {1, 1};
#pragma GCC unroll 4
  for (int k = 0; k < kPairs; ++k) {
    const Pair v = load_pair(x + 2 * k);
    const Mask present = v == v; /* false exactly where the value is NaN */
    c->p[k] += keep(one, present);
    sx->p[k] += keep(v, present);
    sy->p[k] += keep(load_pair(y + 2 * k), present);
  }
}

static inline void present_moments_block(Lanes* xx, Lanes* xy, Lanes* yy, const double* x, const double* y, Pair vmx,
                                         Pair vmy) {
#pragma GCC unroll 4
  for (int k = 0; k < kPairs; ++k) {
    const Pair v = load_pair(x + 2 * k);
    const Mask present = v == v;
    const Pair dx = keep(v - vmx, present), dy = keep(load_pair(y + 2 * k) - vmy, present);
    xx->p[k] += dx * dx;
    xy->p[k] += dx * dy;
    yy->p[k] += dy * dy;
  }
}

static Moments moments_present(const double* x, const double* y, R_xlen_t n) {
  Lanes c = zero_lanes(), sx = zero_lanes(), sy = zero_lanes();
  const R_xlen_t whole = n - n % kLanes;
  double tx[kLanes], ty[kLanes];
  tail_block(x, n, whole, NA_REAL, tx);
  tail_block(y, n, whole, 0, ty);
  for (R_xlen_t i = 0; i < whole; i += kLanes) present_block(&c, &sx, &sy, x + i, y + i);
  if (whole < n) present_block(&c, &sx, &sy, tx, ty);
  Moments m;
  m.count = total(&c);
  m.mx = m.count > 0 ? total(&sx) / m.count : 0;
  m.my = m.count > 0 ? total(&sy) / m.count : 0;
  const Pair vmx = {m.mx, m.mx}, vmy = {m.my, m.my};
  Lanes xx = zero_lanes(), xy = zero_lanes(), yy = zero_lanes();
  for (R_xlen_t i = 0; i < whole; i += kLanes) present_moments_block(&xx, &xy, &yy, x + i, y + i, vmx, vmy);
  if (whole < n) present_moments_block(&xx, &xy, &yy, tx, ty, vmx, vmy);
  m.sxx = total(&xx);
  m.sxy = total(&xy);
  m.syy = total(&yy);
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
    double count = (double)n, mx, sxx, sxy, syy = yyAll;
    const double sx = sum_all(x, n);
    if (!ISNAN(sx)) {
      mx = sx / count;
      moments_all(x, y, n, mx, yMean, &sxx, &sxy);
    } else {
      /* Missing calls: every sum runs over the samples with a value only. */
      const Moments present = moments_present(x, y, n);
      count = present.count;
      mx = present.mx;
      sxx = present.sxx;
      sxy = present.sxy;
      syy = present.syy;
    }
    used[j] = count;
    /* No slope where x does not vary, by lm's rule: its QR decomposition
     * drops a column whose part beside the intercept is below 1e-7 of its
     * length, and rounding leaves a constant column a tiny spread. */
    if (count < 3 || !(sxx > 1e-14 * (sxx + count * mx * mx))) {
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
