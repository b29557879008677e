/*
 * Interpolates with one cubic per interval between neighbouring nodes. Adding collects the nodes,
 * building solves a tridiagonal system for their second derivatives and derives the other
 * coefficients, and evaluation picks an interval and computes its cubic. Evaluation needs a
 * finished build, and its interval search relies on nodes added in ascending x.
 */
#include "service/models/RiskChart/SkewSpline.h"

#include <stdexcept>

namespace models {
namespace RiskChart {

bool SkewSpline::addNode(double x, double y) {
    if (!m_taken.insert(x).second) return false;
    Node node;
    node.x = x;
    node.a = y;
    m_nodes.push_back(node);
    return true;
}

void SkewSpline::build() {
    if (m_nodes.empty()) throw std::runtime_error("There are no key points added.");
    if (m_nodes.size() < 3) throw std::runtime_error("Not enough nodes, should be at least 3");

    std::vector<Node>& n = m_nodes;
    const std::size_t last = n.size() - 1;
    std::vector<double> alpha(last, 0.0), beta(last, 0.0);
    double A = 0.0, C = 0.0, F = 0.0;
    for (std::size_t j = 1; j < last; ++j) {
        A = n[j].x - n[j - 1].x;
        const double B = n[j + 1].x - n[j].x;
        C = 2.0 * (A + B);
        F = 6.0 * ((n[j + 1].a - n[j].a) / B - (n[j].a - n[j - 1].a) / A);
        const double z = A * alpha[j - 1] + C;
        alpha[j] = -B / z;
        beta[j] = (F - A * beta[j - 1]) / z;
    }
    // A, C and F still hold the row of the last inner node, which is why they are declared outside
    // the loop. With three nodes 10 apart, A is 10, C is 40 and alpha[1] is -0.25, so the divisor
    // is 37.5.
    n[last].c = (F - A * beta[last - 1]) / (C + A * alpha[last - 1]);
    n[0].c = 0.0;
    for (std::size_t j = last - 1; j >= 1; --j) n[j].c = alpha[j] * n[j + 1].c + beta[j];
    for (std::size_t j = last; j >= 1; --j) {
        const double h = n[j].x - n[j - 1].x;
        n[j].d = (n[j].c - n[j - 1].c) / h;
        n[j].b = h * (2.0 * n[j].c + n[j - 1].c) / 6.0 + (n[j].a - n[j - 1].a) / h;
    }
}

double SkewSpline::value(double s) const {
    const std::size_t last = m_nodes.size() - 1;
    std::size_t j;
    if (s <= m_nodes[0].x) {
        j = 1;
    } else if (s >= m_nodes[last].x) {
        j = last;
    } else {
        std::size_t lo = 0, hi = last;
        // Keeps x[lo] < s <= x[hi]. For nodes 90, 100, 110 and s = 105 it ends with hi = 2, whose
        // cubic is measured back from 110.
        while (lo + 1 < hi) {
            const std::size_t mid = lo + (hi - lo) / 2;
            if (s <= m_nodes[mid].x)
                hi = mid;
            else
                lo = mid;
        }
        j = hi;
    }
    const Node& node = m_nodes[j];
    const double t = s - node.x;
    return node.a + (node.b + (node.c / 2.0 + node.d * t / 6.0) * t) * t;
}

}  // namespace RiskChart
}  // namespace models
