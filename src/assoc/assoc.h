// Per-variant association models of one phenotype on one genotype column,
// adjusted for covariates: y ~ 1 + covariates + g, by least squares (linear)
// or by maximum likelihood (logistic). Free of R.
//
// The covariates enter as an orthonormal basis Q of their span (the columns
// of the QR decomposition of [1, covariates]); the effect of g, its standard
// error and the residual degrees of freedom do not depend on the basis chosen
// for that span, so they equal those of a fit on the covariates themselves.
// A variant's samples are those with a value (not NaN) in g: the fit is the
// one over exactly those samples, as lm() and glm() fit after dropping NA.
//
// A Model is built once per scan (it copies the basis and the phenotype and
// sizes every buffer for n samples); fitting a variant allocates nothing.
#ifndef TARVEX_ASSOC_ASSOC_H
#define TARVEX_ASSOC_ASSOC_H

#include <cstdint>
#include <string>
#include <vector>

namespace assoc {

// Why a variant has no estimate. Every value but kOk leaves beta and se NaN.
enum class Status : int {
  kOk = 0,
  kTooFewSamples = 1,    // fewer samples with a value than parameters + 1
  kConstant = 2,         // g does not vary beyond the covariates where it has a value
  kCollinear = 3,        // the covariates are collinear over the samples with a value
  kNoConvergence = 4,    // logistic: Newton-Raphson did not converge in kMaxIterations
  kSeparation = 5,       // logistic: fitted probabilities of 0 or 1 (perfect separation)
};

// The text reported beside NA for a status ("" for kOk).
const char* StatusText(Status status);

// One variant's result: effect of g, its standard error, the residual
// degrees of freedom (linear; 0 for logistic), the samples with a value and
// the mean of g over them halved (the counted allele's frequency).
struct Fit {
  double beta, se, df, n, frequency;
  Status status;
};

enum class Kind { kLinear, kLogistic };

// Newton-Raphson stops when the deviance the next step would gain (Newton's
// decrement) is below kTolerance of the null model's deviance (plus 0.1, as
// glm's rule), or after kMaxIterations (glm's default number). Newton's
// steps square the error, so the last one is taken without a further
// evaluation: the variance is read at the point before it.
constexpr double kTolerance = 1e-14;
constexpr int kMaxIterations = 25;

class Model {
 public:
  // q: n x k orthonormal basis, column-major, first column spanning the
  // intercept; y: n phenotype values, no NaN (0/1 for logistic). For a
  // logistic model the null fit (y on Q alone) is computed here; ok() is
  // false, with error() saying why, when it does not converge.
  Model(Kind kind, const double* q, int64_t n, int k, const double* y);

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  int64_t samples() const { return n_; }

  // Fits one variant's column g (n values, NaN where the call is missing).
  Fit FitVariant(const double* g);

 private:
  Fit FitLinear(const double* g, double mean, double count);
  template <int K>
  void CenteredSums(const double* g, int64_t n, int k, double mean, double& sxx, double& sxy);
  Fit FitLogistic(const double* g, double mean, double count);
  // Newton-Raphson over the samples with present[i], parameters Q's columns
  // and (with g) g; b holds the start and receives the estimate; cov_gg the
  // variance of g's coefficient. Returns the status.
  Status Newton(const double* g, double* b, double* cov_gg);
  template <int K>
  double Evaluate(const double* g, const double* at, bool atNull);

  Kind kind_;
  int64_t n_;
  int k_;
  std::vector<double> qcol_, qrow_, y_, ry_;
  double ryy_ = 0;
  std::vector<double> nullCoef_, nullP_;
  double nullDev_ = 0;
  std::string error_;
  // Workspace, sized once.
  std::vector<double> c_, a_g_, a_y_, bmat_, h_, score_, step_, trial_, coef_, coefStep_, xrow_;
  std::vector<int64_t> missing_;
  std::vector<double __attribute__((vector_size(16)))> lanes_;
};

// Cholesky factor of the symmetric positive definite p x p matrix a
// (row-major, lower triangle read), in place. False when a is not positive
// definite to working precision (a pivot at most tol times its diagonal entry).
bool Cholesky(double* a, int p, double tol);
// Solves L L' x = b for x in place of b, L from Cholesky.
void CholeskySolve(const double* l, int p, double* b);

}  // namespace assoc

#endif
