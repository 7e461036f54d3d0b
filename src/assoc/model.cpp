// The per-variant models declared in assoc.h.
//
// Linear: with x = g minus its mean over the samples with a value (0 where
// the call is missing) and c = Q'x, the residual of g beside the covariates
// is x - Qc, so the sums of the fit need Q'x once per variant (one pass over
// the samples, Q read by rows) and nothing of size n x k. A missing call is handled as lm would drop it: dropping the
// samples M is the same as adding one indicator column per sample of M, and
// projecting those out as well changes each sum u'v by
//   u_M'v_M + (Q_M'u_M)' B^-1 (Q_M'v_M),   B = I - Q_M'Q_M = Q_S'Q_S,
// (Woodbury's identity), with u and v the residuals beside Q and S the
// samples kept: k x k work for the m missing calls, never m x m.
//
// Logistic: Newton-Raphson on [Q, g] over the samples with a value, started
// from the null model's coefficients and 0 for g (whose fitted probabilities
// are kept, so the first step costs no exponential); a step after which
// Newton's decrement rises is halved. The variance of g's coefficient is the last diagonal
// entry of the inverse Hessian at the estimate, 1 / L_pp^2 for its Cholesky
// factor L.
#include "assoc/assoc.h"

#include <cmath>
#include <cstring>

namespace assoc {

const char* StatusText(Status status) {
  switch (status) {
    case Status::kOk: return "";
    case Status::kTooFewSamples: return "too few samples with a value";
    case Status::kConstant: return "genotype constant beside the covariates";
    case Status::kCollinear: return "covariates collinear over the samples with a value";
    case Status::kNoConvergence: return "no convergence";
    case Status::kSeparation: return "separation: fitted probabilities of 0 or 1";
  }
  return "unknown";
}

bool Cholesky(double* a, int p, double tol) {
  for (int j = 0; j < p; ++j) {
    double d = a[j * p + j];
    for (int t = 0; t < j; ++t) d -= a[j * p + t] * a[j * p + t];
    if (!(d > tol * a[j * p + j]) || !(d > 0)) return false;
    const double l = std::sqrt(d);
    a[j * p + j] = l;
    for (int i = j + 1; i < p; ++i) {
      double s = a[i * p + j];
      for (int t = 0; t < j; ++t) s -= a[i * p + t] * a[j * p + t];
      a[i * p + j] = s / l;
    }
  }
  return true;
}

void CholeskySolve(const double* l, int p, double* b) {
  for (int i = 0; i < p; ++i) {
    double s = b[i];
    for (int t = 0; t < i; ++t) s -= l[i * p + t] * b[t];
    b[i] = s / l[i * p + i];
  }
  for (int i = p - 1; i >= 0; --i) {
    double s = b[i];
    for (int t = i + 1; t < p; ++t) s -= l[t * p + i] * b[t];
    b[i] = s / l[i * p + i];
  }
}

namespace {

constexpr double kNaN = NAN;
// The passes over the samples keep four partial sums per quantity, as two
// pairs (a vector extension of GCC and clang; SSE2 registers on x86-64):
// independent chains of additions that run at the speed of the loads, added
// in one fixed order, so a variant gets the same bits on every run.
typedef double Pair __attribute__((vector_size(16)));
typedef long long Mask __attribute__((vector_size(16)));
constexpr int kLanes = 4;

Pair LoadPair(const double* p) {
  Pair v;
  memcpy(&v, p, sizeof v);
  return v;
}

// The pair's elements where mask is set, 0 elsewhere.
Pair Keep(Pair v, Mask m) { return (Pair)((Mask)v & m); }
// A pivot below this fraction of its diagonal entry makes a matrix singular.
constexpr double kPivotTolerance = 1e-10;
// Fitted probabilities this near 0 or 1 mean that the coefficients head off
// to infinity (the likelihood flattens, so Newton's steps shrink and may
// look converged): separation. A logit of 13.8, far beyond any allele's.
constexpr double kNearExtreme = 1e-6;

// log(1 + exp(t)) without overflow.
double Log1pExp(double t) { return t > 0 ? t + std::log1p(std::exp(-t)) : std::log1p(std::exp(t)); }

}  // namespace

Model::Model(Kind kind, const double* q, int64_t n, int k, const double* y)
    : kind_(kind), n_(n), k_(k), qcol_(q, q + n * k), qrow_(n * k), y_(y, y + n), ry_(n) {
  for (int64_t i = 0; i < n; ++i) {
    for (int j = 0; j < k; ++j) qrow_[i * k + j] = qcol_[j * n + i];
  }
  const int p = k + 1;
  c_.resize(k);
  lanes_.resize(2 * static_cast<size_t>(k));
  a_g_.resize(k);
  a_y_.resize(k);
  bmat_.resize(static_cast<size_t>(k) * k);
  h_.resize(static_cast<size_t>(p) * p);
  score_.resize(p);
  step_.resize(p);
  trial_.resize(p);
  coef_.resize(p);
  coefStep_.resize(p);
  xrow_.resize(p);
  missing_.reserve(n);
  if (kind == Kind::kLinear) {
    ry_ = y_;
    for (int j = 0; j < k; ++j) {
      const double* qj = &qcol_[j * n];
      double s = 0;
      for (int64_t i = 0; i < n; ++i) s += qj[i] * y_[i];
      for (int64_t i = 0; i < n; ++i) ry_[i] -= s * qj[i];
    }
    for (int64_t i = 0; i < n; ++i) ryy_ += ry_[i] * ry_[i];
    return;
  }
  // The null model: the intercept at the phenotype's log-odds (Q's first
  // column is the constant +-1/sqrt(n)), the other covariates at 0.
  double cases = 0;
  for (int64_t i = 0; i < n; ++i) cases += y_[i];
  nullCoef_.assign(k, 0);
  if (n > 0 && cases > 0 && cases < n) nullCoef_[0] = std::log(cases / (n - cases)) / qcol_[0];
  // The null fit's own scale: the deviance of the intercept alone.
  nullDev_ = 0;
  for (int64_t i = 0; i < n; ++i) nullDev_ += 2 * (y_[i] > 0.5 ? Log1pExp(-nullCoef_[0] * qcol_[0]) : Log1pExp(nullCoef_[0] * qcol_[0]));
  double unused;
  const Status s = Newton(nullptr, nullCoef_.data(), &unused);
  if (s != Status::kOk) {
    error_ = std::string("the null model (phenotype on the covariates alone) failed: ") + StatusText(s);
    return;
  }
  // Its fitted probabilities, where every variant's fit starts, and its deviance.
  nullP_.resize(n);
  nullDev_ = 0;
  for (int64_t i = 0; i < n; ++i) {
    double eta = 0;
    for (int j = 0; j < k; ++j) eta += qrow_[i * k + j] * nullCoef_[j];
    nullP_[i] = 1 / (1 + std::exp(-eta));
    nullDev_ += 2 * (y_[i] > 0.5 ? Log1pExp(-eta) : Log1pExp(eta));
  }
}

Fit Model::FitVariant(const double* g) {
  // Count and sum of the values, in kLanes partial sums added in a fixed
  // order: independent chains of additions, the same bits on every run.
  double count = 0, sum = 0;
  {
    Pair c[2] = {{0, 0}, {0, 0}}, t[2] = {{0, 0}, {0, 0}};
    const Pair one = {1, 1};
    int64_t i = 0;
    for (; i + kLanes <= n_; i += kLanes) {
      for (int h = 0; h < 2; ++h) {
        const Pair v = LoadPair(g + i + 2 * h);
        const Mask present = v == v;  // false exactly where the value is NaN
        c[h] += Keep(one, present);
        t[h] += Keep(v, present);
      }
    }
    double tailCount = 0, tailSum = 0;
    for (; i < n_; ++i) {
      const bool present = g[i] == g[i];
      tailCount += present;
      tailSum += present ? g[i] : 0;
    }
    count = ((c[0][0] + c[0][1]) + (c[1][0] + c[1][1])) + tailCount;
    sum = ((t[0][0] + t[0][1]) + (t[1][0] + t[1][1])) + tailSum;
  }
  missing_.clear();
  if (count < n_) {
    for (int64_t i = 0; i < n_; ++i) {
      if (std::isnan(g[i])) missing_.push_back(i);
    }
  }
  const double mean = count > 0 ? sum / count : 0;
  if (count < k_ + 2) return {kNaN, kNaN, kNaN, count, count > 0 ? mean / 2 : kNaN, Status::kTooFewSamples};
  return kind_ == Kind::kLinear ? FitLinear(g, mean, count) : FitLogistic(g, mean, count);
}

// One pass over the samples: the sums of x = g - mean (0 where missing),
// of x times the phenotype's residual and of Q'x (into c_), four samples at
// a time in two pairs of partial sums each, added in a fixed order. K is the
// number of Q's columns when it is small enough for the partial sums of Q'x
// to stay in registers, 0 otherwise (k then read at run time).
template <int K>
void Model::CenteredSums(const double* g, int64_t n, int k, double mean, double& sxx, double& sxy) {
  constexpr int kMax = K > 0 ? K : 1;
  const int cols = K > 0 ? K : k;
  Pair xx[2] = {{0, 0}, {0, 0}}, xy[2] = {{0, 0}, {0, 0}};
  Pair local[2 * kMax];
  Pair* lanes = K > 0 ? local : lanes_.data();  // 2 pairs of partial sums of Q'x per column
  for (int t = 0; t < 2 * cols; ++t) lanes[t] = Pair{0, 0};
  const Pair vmean = {mean, mean};
  int64_t i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    Pair x[2];
    for (int h = 0; h < 2; ++h) {
      const Pair v = LoadPair(g + i + 2 * h);
      x[h] = Keep(v - vmean, v == v);
      xx[h] += x[h] * x[h];
      xy[h] += x[h] * LoadPair(&ry_[i + 2 * h]);
    }
    for (int j = 0; j < cols; ++j) {
      const double* qj = &qcol_[j * n + i];
      lanes[2 * j] += LoadPair(qj) * x[0];
      lanes[2 * j + 1] += LoadPair(qj + 2) * x[1];
    }
  }
  sxx = ((xx[0][0] + xx[0][1]) + (xx[1][0] + xx[1][1]));
  sxy = ((xy[0][0] + xy[0][1]) + (xy[1][0] + xy[1][1]));
  for (int j = 0; j < cols; ++j) {
    const Pair* l = lanes + 2 * j;
    c_[j] = (l[0][0] + l[0][1]) + (l[1][0] + l[1][1]);
  }
  for (; i < n; ++i) {
    const double v = g[i];
    const double x = v == v ? v - mean : 0;
    sxx += x * x;
    sxy += x * ry_[i];
    for (int j = 0; j < cols; ++j) c_[j] += qcol_[j * n + i] * x;
  }
}

Fit Model::FitLinear(const double* g, double mean, double count) {
  const int64_t n = n_;
  const int k = k_;
  Fit fit{kNaN, kNaN, count - k - 1, count, mean / 2, Status::kOk};
  double sxx, sxy;
  switch (k) {
    case 1: CenteredSums<1>(g, n, k, mean, sxx, sxy); break;
    case 2: CenteredSums<2>(g, n, k, mean, sxx, sxy); break;
    case 3: CenteredSums<3>(g, n, k, mean, sxx, sxy); break;
    case 4: CenteredSums<4>(g, n, k, mean, sxx, sxy); break;
    case 5: CenteredSums<5>(g, n, k, mean, sxx, sxy); break;
    case 6: CenteredSums<6>(g, n, k, mean, sxx, sxy); break;
    default: CenteredSums<0>(g, n, k, mean, sxx, sxy); break;
  }
  double cc = 0;
  for (int j = 0; j < k; ++j) cc += c_[j] * c_[j];
  double sgg = sxx - cc, sgy = sxy, syy = ryy_;
  const int64_t m = static_cast<int64_t>(missing_.size());
  if (m > 0) {
    // u_g: the residual of x at the missing samples (x is 0 there); u_y: ry's.
    double ugg = 0, ugy = 0, uyy = 0;
    for (int j = 0; j < k; ++j) a_g_[j] = a_y_[j] = 0;
    for (int64_t t = 0; t < m; ++t) {
      const double* qi = &qrow_[missing_[t] * k];
      double ug = 0;
      for (int j = 0; j < k; ++j) ug -= qi[j] * c_[j];
      const double uy = ry_[missing_[t]];
      ugg += ug * ug;
      ugy += ug * uy;
      uyy += uy * uy;
      for (int j = 0; j < k; ++j) {
        a_g_[j] += qi[j] * ug;
        a_y_[j] += qi[j] * uy;
      }
    }
    // B = Q_S'Q_S, summed over the smaller of the two sample sets.
    const bool overKept = 2 * m > n;
    for (int a = 0; a < k; ++a) {
      for (int b = 0; b <= a; ++b) bmat_[a * k + b] = overKept ? 0 : (a == b);
    }
    auto add = [&](int64_t i, double sign) {
      const double* qi = &qrow_[i * k];
      for (int a = 0; a < k; ++a) {
        for (int b = 0; b <= a; ++b) bmat_[a * k + b] += sign * qi[a] * qi[b];
      }
    };
    if (overKept) {
      for (int64_t i = 0; i < n; ++i) {
        if (!std::isnan(g[i])) add(i, 1);
      }
    } else {
      for (int64_t t = 0; t < m; ++t) add(missing_[t], -1);
    }
    if (!Cholesky(bmat_.data(), k, kPivotTolerance)) {
      fit.status = Status::kCollinear;
      return fit;
    }
    double* zg = step_.data();
    double* zy = trial_.data();
    for (int j = 0; j < k; ++j) {
      zg[j] = a_g_[j];
      zy[j] = a_y_[j];
    }
    CholeskySolve(bmat_.data(), k, zg);
    CholeskySolve(bmat_.data(), k, zy);
    double gzg = 0, gzy = 0, yzy = 0;
    for (int j = 0; j < k; ++j) {
      gzg += a_g_[j] * zg[j];
      gzy += a_g_[j] * zy[j];
      yzy += a_y_[j] * zy[j];
    }
    sgg -= ugg + gzg;
    sgy -= ugy + gzy;
    syy -= uyy + yzy;
  }
  // lm's rule for a column it drops: a residual below 1e-7 of the column's
  // length (over the samples with a value).
  const double length2 = sxx + count * mean * mean;
  if (!(sgg > 1e-14 * length2)) {
    fit.status = Status::kConstant;
    return fit;
  }
  const double beta = sgy / sgg;
  double rss = syy - beta * sgy;
  if (rss < 0) rss = 0;
  fit.beta = beta;
  fit.se = std::sqrt(rss / fit.df / sgg);
  return fit;
}

Fit Model::FitLogistic(const double* g, double mean, double count) {
  Fit fit{kNaN, kNaN, 0, count, mean / 2, Status::kOk};
  for (int j = 0; j < k_; ++j) coef_[j] = nullCoef_[j];
  coef_[k_] = 0;
  double covgg = kNaN;
  fit.status = Newton(g, coef_.data(), &covgg);
  if (fit.status == Status::kOk) {
    fit.beta = coef_[k_];
    fit.se = std::sqrt(covgg);
  }
  return fit;
}

// The Hessian's lower triangle (into h_, p x p with p = k + 1 when g is
// given, else k) and the score (into score_) of the logistic log-likelihood
// at coefficients at, over the samples where g has a value; returns the
// fitted probability nearest 0 or 1, as min(p, 1 - p). atNull takes the
// null model's fitted probabilities instead of computing them. K as in
// CenteredSums: k when small, so that the sums stay in registers (g is then
// given), else 0.
template <int K>
double Model::Evaluate(const double* g, const double* at, bool atNull) {
  constexpr int kMax = K > 0 ? K + 1 : 1;
  const int k = K > 0 ? K : k_;
  const int p = K > 0 ? K + 1 : (g ? k + 1 : k);
  double hl[kMax * kMax], sl[kMax];
  double* h = K > 0 ? hl : h_.data();
  double* score = K > 0 ? sl : score_.data();
  for (int a = 0; a < p * p; ++a) h[a] = 0;
  for (int a = 0; a < p; ++a) score[a] = 0;
  double nearest = 1;
  for (int64_t i = 0; i < n_; ++i) {
    const double gi = (K > 0 || g) ? g[i] : 0;
    if (gi != gi) continue;
    const double* qi = &qrow_[i * k];
    double pr;
    if (atNull) {
      pr = nullP_[i];
    } else {
      double eta = 0;
#pragma GCC unroll 8
      for (int j = 0; j < k; ++j) eta += qi[j] * at[j];
      if (K > 0 || g) eta += gi * at[k];
      pr = 1 / (1 + std::exp(-eta));
    }
    const double edge = pr < 1 - pr ? pr : 1 - pr;
    if (edge < nearest) nearest = edge;
    const double w = pr * (1 - pr);
    const double r = y_[i] - pr;
    // Unrolled where K fixes the bounds, so that the sums stay in registers.
#pragma GCC unroll 8
    for (int a = 0; a < k; ++a) {
      const double wa = w * qi[a];
      score[a] += r * qi[a];
#pragma GCC unroll 8
      for (int c = 0; c <= a; ++c) h[a * p + c] += wa * qi[c];
    }
    if (K > 0 || g) {
      const double wg = w * gi;
      score[k] += r * gi;
#pragma GCC unroll 8
      for (int c = 0; c < k; ++c) h[k * p + c] += wg * qi[c];
      h[k * p + k] += wg * gi;
    }
  }
  if (K > 0) {
    for (int a = 0; a < p * p; ++a) h_[a] = h[a];
    for (int a = 0; a < p; ++a) score_[a] = score[a];
  }
  return nearest;
}

Status Model::Newton(const double* g, double* b, double* cov_gg) {
  const int k = k_;
  const int p = g ? k + 1 : k;
  double* h = h_.data();
  double* score = score_.data();
  double nearest = 1;  // the fitted probability nearest 0 or 1, as min(p, 1 - p)
  // Hessian (lower triangle) and score at coefficients at. A variant's fit
  // starts at the null model, whose fitted probabilities are kept.
  auto evaluate = [&](const double* at, bool atNull) {
    switch (g ? k : 0) {
      case 1: nearest = Evaluate<1>(g, at, atNull); break;
      case 2: nearest = Evaluate<2>(g, at, atNull); break;
      case 3: nearest = Evaluate<3>(g, at, atNull); break;
      case 4: nearest = Evaluate<4>(g, at, atNull); break;
      case 5: nearest = Evaluate<5>(g, at, atNull); break;
      case 6: nearest = Evaluate<6>(g, at, atNull); break;
      default: nearest = Evaluate<0>(g, at, atNull); break;
    }
  };
  // Converged when the Newton decrement score' H^-1 score, the deviance the
  // next step would still gain, is below kTolerance of the deviance.
  const double enough = kTolerance * (nullDev_ + 0.1);
  double* step = step_.data();
  double* last = trial_.data();  // the coefficients before the last step
  evaluate(b, g != nullptr);
  double lastDecrement = INFINITY;
  int halvings = 0;
  for (int it = 0; it < kMaxIterations; ++it) {
    if (!Cholesky(h, p, kPivotTolerance)) return nearest < kNearExtreme ? Status::kSeparation : Status::kCollinear;
    for (int a = 0; a < p; ++a) coefStep_[a] = score[a];
    CholeskySolve(h, p, coefStep_.data());
    double decrement = 0;
    for (int a = 0; a < p; ++a) decrement += coefStep_[a] * score[a];
    if (!std::isfinite(decrement)) break;
    if (decrement < enough) {
      // The step left is so small (its square is below kTolerance of the
      // deviance) that taking it moves the estimate by its square and the
      // variance, read here, by less than 1e-7 of itself.
      if (nearest < kNearExtreme) return Status::kSeparation;
      for (int a = 0; a < p; ++a) b[a] += coefStep_[a];
      *cov_gg = 1 / (h[(p - 1) * p + (p - 1)] * h[(p - 1) * p + (p - 1)]);
      return Status::kOk;
    }
    // Newton's decrement falls from one step to the next; where it rose, the
    // last step went too far: take half of it instead.
    if (decrement > lastDecrement && decrement > enough && halvings < 10) {
      ++halvings;
      for (int a = 0; a < p; ++a) {
        step[a] /= 2;
        b[a] = last[a] + step[a];
      }
      evaluate(b, false);
      continue;
    }
    lastDecrement = decrement;
    for (int a = 0; a < p; ++a) {
      last[a] = b[a];
      step[a] = coefStep_[a];
      b[a] += step[a];
    }
    evaluate(b, false);
  }
  return nearest < kNearExtreme ? Status::kSeparation : Status::kNoConvergence;
}

}  // namespace assoc
