#pragma once
// Bjerksund-Stensland 1993 flat-boundary approximation of American options (model 2).

namespace BjerkStens {

// 'c' call, 'p' put by the put-call transformation, 0 for any other right.
double BSAmericanApprox(char right, double S, double X, double T, double r, double b, double v);
double BSAmericanCallApprox(double S, double X, double T, double r, double b, double v);
// The paper's phi term; false (value 0 or non-finite) when the term cannot be evaluated.
// k is 1/(v*sqrt(T)).
bool phi(double& value, double S, double T, double gamma, double H, double I, double r, double b, double v, double k);

}  // namespace BjerkStens
