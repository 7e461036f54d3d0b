// The per-variant models against fits computed the plain way: the normal
// equations of [1, covariates, g] over exactly the samples with a call.
#include "assoc/assoc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using Matrix = std::vector<std::vector<double>>;  // rows of samples

// Orthonormal basis of the columns of x (n rows), column-major, by modified
// Gram-Schmidt twice over.
std::vector<double> Basis(const Matrix& x) {
  const size_t n = x.size(), k = x[0].size();
  std::vector<double> q(n * k);
  for (size_t j = 0; j < k; ++j) {
    for (size_t i = 0; i < n; ++i) q[j * n + i] = x[i][j];
    for (int pass = 0; pass < 2; ++pass) {
      for (size_t t = 0; t < j; ++t) {
        double d = 0;
        for (size_t i = 0; i < n; ++i) d += q[t * n + i] * q[j * n + i];
        for (size_t i = 0; i < n; ++i) q[j * n + i] -= d * q[t * n + i];
      }
    }
    double norm = 0;
    for (size_t i = 0; i < n; ++i) norm += q[j * n + i] * q[j * n + i];
    for (size_t i = 0; i < n; ++i) q[j * n + i] /= std::sqrt(norm);
  }
  return q;
}

// Least squares of y on [x, g] over the samples where g is not NaN: the
// coefficient of g and its standard error, from the inverse of X'X.
void PlainLinear(const Matrix& x, const std::vector<double>& y, const std::vector<double>& g, double* beta, double* se) {
  const int p = static_cast<int>(x[0].size()) + 1;
  std::vector<double> xtx(p * p, 0), xty(p, 0);
  int n = 0;
  for (size_t i = 0; i < y.size(); ++i) {
    if (std::isnan(g[i])) continue;
    ++n;
    std::vector<double> r(x[i]);
    r.push_back(g[i]);
    for (int a = 0; a < p; ++a) {
      xty[a] += r[a] * y[i];
      for (int b = 0; b < p; ++b) xtx[a * p + b] += r[a] * r[b];
    }
  }
  ASSERT_TRUE(assoc::Cholesky(xtx.data(), p, 1e-12));
  std::vector<double> coef(xty);
  assoc::CholeskySolve(xtx.data(), p, coef.data());
  double rss = 0;
  for (size_t i = 0; i < y.size(); ++i) {
    if (std::isnan(g[i])) continue;
    double f = coef[p - 1] * g[i];
    for (int a = 0; a < p - 1; ++a) f += coef[a] * x[i][a];
    rss += (y[i] - f) * (y[i] - f);
  }
  const double l = xtx[(p - 1) * p + (p - 1)];
  *beta = coef[p - 1];
  *se = std::sqrt(rss / (n - p) / (l * l));
}

struct Data {
  Matrix x;
  std::vector<double> y, g;
};

// n samples: intercept, sex and age, then extra standard normal covariates.
Data Make(int n, double missingRate, bool binary, uint64_t seed, int extra = 0) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> z(0, 1);
  std::uniform_real_distribution<double> u(0, 1);
  Data d;
  for (int i = 0; i < n; ++i) {
    const double sex = u(rng) < 0.5, age = 50 + 10 * z(rng);
    d.x.push_back({1, sex, age});
    for (int e = 0; e < extra; ++e) d.x.back().push_back(z(rng));
    double g = (u(rng) < 0.3) + (u(rng) < 0.3 + 0.1 * sex);
    if (u(rng) < 0.2) g = 2 * u(rng);  // a dosage
    d.g.push_back(u(rng) < missingRate ? NAN : g);
    const double eta = 0.3 * sex + 0.02 * (age - 50) + 0.25 * (std::isnan(d.g.back()) ? 0 : g);
    d.y.push_back(binary ? (u(rng) < 1 / (1 + std::exp(-eta))) : eta + z(rng));
  }
  return d;
}

TEST(LinearModel, EqualsTheFitOverTheSamplesWithACall) {
  // Up to six covariate columns the sums run in registers, beyond in memory.
  struct Case {
    const char* what;
    int n;
    double missing;
    int extra;
  } cases[] = {{"no missing call", 200, 0, 0},
               {"a few missing calls", 301, 0.03, 0},
               {"most calls missing", 120, 0.7, 0},
               {"nine covariate columns", 203, 0.05, 6}};
  for (const Case& c : cases) {
    Data d = Make(c.n, c.missing, false, 7, c.extra);
    std::vector<double> q = Basis(d.x);
    const int k = 3 + c.extra;
    assoc::Model model(assoc::Kind::kLinear, q.data(), c.n, k, d.y.data());
    const assoc::Fit f = model.FitVariant(d.g.data());
    double beta = 0, se = 0;
    PlainLinear(d.x, d.y, d.g, &beta, &se);
    EXPECT_EQ(f.status, assoc::Status::kOk) << c.what;
    EXPECT_NEAR(f.beta, beta, 1e-10 * std::fabs(beta)) << c.what;
    EXPECT_NEAR(f.se, se, 1e-10 * se) << c.what;
    int present = 0;
    for (double v : d.g) present += !std::isnan(v);
    EXPECT_EQ(f.n, present) << c.what;
    EXPECT_EQ(f.df, present - k - 1) << c.what;
  }
}

TEST(Models, ReportWhyAVariantHasNoEstimate) {
  Data d = Make(50, 0, false, 3);
  std::vector<double> q = Basis(d.x);
  const double nan = NAN;
  std::vector<double> constant(50, 1.0), fewCalls(50, nan), sexOnly(50), collinear(50, nan);
  fewCalls[0] = 0, fewCalls[1] = 1, fewCalls[2] = 2, fewCalls[3] = 1;
  for (int i = 0; i < 50; ++i) sexOnly[i] = 2 * d.x[i][1];  // in the covariates' span
  // The calls that remain all have sex 1: the sex covariate is constant there.
  for (int i = 0; i < 50; ++i) {
    if (d.x[i][1] == 1) collinear[i] = i % 3;
  }
  struct Case {
    const char* what;
    const std::vector<double>* g;
    assoc::Status status;
  } cases[] = {{"constant", &constant, assoc::Status::kConstant},
               {"four calls for five parameters", &fewCalls, assoc::Status::kTooFewSamples},
               {"a covariate's copy", &sexOnly, assoc::Status::kConstant},
               {"a covariate constant where called", &collinear, assoc::Status::kCollinear}};
  assoc::Model model(assoc::Kind::kLinear, q.data(), 50, 3, d.y.data());
  for (const Case& c : cases) {
    const assoc::Fit f = model.FitVariant(c.g->data());
    EXPECT_EQ(f.status, c.status) << c.what;
    EXPECT_TRUE(std::isnan(f.beta) && std::isnan(f.se)) << c.what;
  }
}

TEST(LogisticModel, SolvesTheScoreEquationsAndReportsSeparation) {
  Data d = Make(400, 0.05, true, 11);
  std::vector<double> q = Basis(d.x);
  assoc::Model model(assoc::Kind::kLogistic, q.data(), 400, 3, d.y.data());
  ASSERT_TRUE(model.ok()) << model.error();
  const assoc::Fit f = model.FitVariant(d.g.data());
  ASSERT_EQ(f.status, assoc::Status::kOk);
  EXPECT_GT(f.se, 0);
  // Twice the genotype halves the coefficient and its error exactly at the
  // maximum, but not where iterations merely stopped early.
  std::vector<double> shifted(d.g);
  for (double& v : shifted) v = std::isnan(v) ? v : v * 2;  // halves the coefficient, same fit
  const assoc::Fit half = model.FitVariant(shifted.data());
  EXPECT_NEAR(half.beta, f.beta / 2, 1e-9 * std::fabs(f.beta));
  EXPECT_NEAR(half.se, f.se / 2, 1e-9 * f.se);

  std::vector<double> separating(400);
  for (int i = 0; i < 400; ++i) separating[i] = d.y[i] ? 2 : 0;
  EXPECT_EQ(model.FitVariant(separating.data()).status, assoc::Status::kSeparation);
}

}  // namespace
