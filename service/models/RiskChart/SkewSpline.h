#pragma once
// The cubic spline of the skew fit, through (strike, volatility) nodes in the order they are
// added. Its last node keeps the second derivative of the last tridiagonal row (not a natural
// spline's 0), which is the curve the client is shown.
#include <cstddef>
#include <vector>

#include "service/models/RiskChart/RiskTotals.h"

namespace models {
namespace RiskChart {

class SkewSpline {
public:
    struct Node {
        double a = 0.0;  // the value at x
        double b = 0.0;
        double c = 0.0;  // second derivative at x
        double d = 0.0;
        double x = 0.0;
    };

    // False, with nothing added, when a node with this x exists already.
    bool addNode(double x, double y);
    // Throws std::runtime_error with no nodes or fewer than 3.
    void build();
    // The value at s; the end pieces extend beyond the first and last node.
    double value(double s) const;

    const std::vector<Node>& nodes() const { return m_nodes; }

private:
    std::vector<Node> m_nodes;
    StrikeSet m_taken;
};

}  // namespace RiskChart
}  // namespace models
