#include "service/calc/OptionCalculator.h"

#include <cmath>
#include <sstream>
#include <string>

#include "CalcsLibrary/pricing/BinomialLattice.h"
#include "service/calc/BinomialPricers.h"
#include "service/calc/CMqnCalcDll.h"
#include "service/calc/Calculations.h"

using Packets::Incoming::OptionCalculatorDataPacket;
using namespace OptionCalculatorLimits;

namespace {

const double kMsPerDay = 86400000.0;

// Whole days from the valuation date to `date`, truncated toward zero; false when there is no
// such number within the range.
bool dayOffset(double date, double valuation, long long& days) {
    const double d = (date - valuation) / kMsPerDay;
    if (!std::isfinite(d) || std::fabs(d) > kMaxDayOffset) return false;
    days = static_cast<long long>(d);
    return true;
}

template <class... Parts>
[[noreturn]] void refuse(const Parts&... parts) {
    std::ostringstream text;
    text << "option calculator request refused: ";
    (text << ... << parts);
    throw CalculationRefused(text.str());
}

double plainNodeUpdates(double n) { return n * n / 2.0; }

// The cost of the service's dividend tree for one right: k + 1 sub-trees of n - k steps after
// the dividend, then the first k steps.
double dividendTreeNodeUpdates(int n, double T, double firstTime) {
    if (!(T > 0.0)) return plainNodeUpdates(n);  // the tree refuses it before any work
    const double t1 = firstTime < T - 0.000001 ? firstTime : T;
    const double split = t1 / T * n;
    if (!(split >= 0.0 && split <= n)) return plainNodeUpdates(n);  // likewise
    const double k = static_cast<double>(static_cast<int>(split));
    const double after = n - k;
    return (k + 1.0) * after * after / 2.0 + k * k / 2.0;
}

void checkCost(double updates, int n) {
    if (updates > kMaxNodeUpdatesPerRight)
        refuse(n, " steps need ", updates, " node updates per right, more than ", kMaxNodeUpdatesPerRight);
}

// The lattice's parameters at n nodes, as it forms them. Its nodes take the max of their value
// and 0, which turns a NaN into 0: when a step, a probability or a node price is not a finite
// number (no time to expiry, a volatility of 0 or not a number, node prices past the double
// range) it returns 0 or so, which is no price.
bool latticeCanPrice(const Models::Ivar& in, int n) {
    const double steps = n - 1.0;
    const double dt = in.T / steps;
    const double up = std::exp(in.sigma * std::sqrt(dt));
    const double down = 1.0 / up;
    const double p = (std::exp(in.r * dt) - down) / (up - down);
    const double upMost = std::pow(up, steps), downMost = std::pow(down, steps);
    return std::isfinite(p) && std::isfinite(std::exp(-in.r * dt)) && std::isfinite(upMost) && upMost > 0.0 &&
           std::isfinite(downMost) && downMost > 0.0;
}

void checkPrice(const char* right, double value) {
    if (!std::isfinite(value)) refuse("the ", right, " value is not finite (", value, ")");
}

}  // namespace

double preparePriceAndDivis(const OptionCalculatorDataPacket& request, std::vector<double>& amounts,
                            std::vector<double>& times, double& total) {
    amounts.clear();
    times.clear();
    total = 0.0;
    long long e = 0, f = 0;
    // Comparisons with a NaN are false: such dates give no schedule.
    if (request.m_dividendAmount > 0.0 && request.m_expiryDate >= request.m_firstDividendDate &&
        dayOffset(request.m_expiryDate, request.m_valuationDate, e) &&
        dayOffset(request.m_firstDividendDate, request.m_valuationDate, f) && f <= e) {
        const long long interval =
            request.m_dividendInterval == -1 ? request.m_alternateDividendInterval : request.m_dividendInterval;
        long long first = f, count = 0;
        if (interval > 0) {
            // Days before the valuation date are skipped without visiting them one by one.
            if (first < 0) first += (-first + interval - 1) / interval * interval;
            count = first <= e ? (e - first) / interval + 1 : 0;
        } else {
            count = f >= 0 ? 1 : 0;
        }
        if (count > static_cast<long long>(kMaxDividends))
            refuse("the dividend schedule would hold ", count, " dividends, more than ", kMaxDividends);
        amounts.reserve(static_cast<std::size_t>(count));
        times.reserve(static_cast<std::size_t>(count));
        for (long long i = 0; i < count; ++i) {
            times.push_back(static_cast<double>(first + i * interval) / 365.0);
            amounts.push_back(request.m_dividendAmount);
            total += request.m_dividendAmount;
        }
    }
    return total > 0.0 ? request.m_underlyingPrice - total : request.m_underlyingPrice;
}

namespace {

// The request's terms, its dividend schedule and the price less the schedule's total.
struct CalculatorTerms {
    std::vector<double> amounts, times;
    double total = 0.0;
    double S = 0.0, diminished = 0.0, X = 0.0, T = 0.0, sigma = 0.0, r = 0.0, b = 0.0;
    int n = 0;

    explicit CalculatorTerms(const OptionCalculatorDataPacket& request)
        : S(request.m_underlyingPrice),
          diminished(preparePriceAndDivis(request, amounts, times, total)),
          X(request.m_strike),
          T(request.m_daysToExpiry / 365.0),
          sigma(request.m_volatility / 100),
          r(request.m_interestRate),
          b(request.m_costOfCarry),
          n(request.m_steps) {}
};

// The call and the put value, and the greeks' exercise style of the path that priced them.
struct CallAndPut {
    double call = 0.0, put = 0.0;
    char style = 'a';
};

// The European lattice, on the diminished price.
CallAndPut latticeValues(const CalculatorTerms& t) {
    // The lattice takes the step count as its number of nodes.
    if (t.n < 2) refuse("the lattice needs at least 2 nodes, the request has ", t.n);
    checkCost(plainNodeUpdates(t.n), t.n);
    const Models::Ivar in{t.diminished, t.X, t.T, t.sigma, t.r};
    if (!latticeCanPrice(in, t.n))
        refuse("the lattice has no price at ", t.T, " years, volatility ", t.sigma, ", rate ", t.r, " and ", t.n,
               " nodes");
    CallAndPut v;
    v.call = Models::option_price(in, t.n, 0, 0);
    v.put = Models::option_price(in, t.n, 1, 0);
    // A European lattice value is never negative: below 0 is the lattice's error value.
    if (v.call < 0.0 || v.put < 0.0) refuse("the lattice could not price the request");
    v.style = 'e';
    return v;
}

// The American trees, for at most one dividend: the dividend tree on the whole price, or the
// plain tree.
CallAndPut treeValues(const CalculatorTerms& t) {
    if (t.n < 1) refuse("the trees need at least 1 step, the request has ", t.n);
    CallAndPut v;
    if (t.total > 0.0) {
        checkCost(dividendTreeNodeUpdates(t.n, t.T, t.times[0]), t.n);
        // The undiminished price: the tree takes the dividend off itself.
        v.call = option_price_call_american_discrete_dividends_binomial(t.S, t.X, t.r, t.sigma, t.T, t.n, t.times,
                                                                        t.amounts);
        v.put = option_price_put_american_discrete_dividends_binomial(t.S, t.X, t.r, t.sigma, t.T, t.n, t.times,
                                                                      t.amounts);
    } else {
        checkCost(plainNodeUpdates(t.n), t.n);
        v.call = option_price_call_american_binomial(t.diminished, t.X, t.r, t.sigma, t.T, t.n);
        v.put = option_price_put_american_binomial(t.diminished, t.X, t.r, t.sigma, t.T, t.n);
    }
    v.style = 'a';
    return v;
}

// The library's greeks of both rights beside the values, as the six rows.
void appendRows(const CalculatorTerms& t, const CallAndPut& v, Packets::Outgoing::OptionCalculatorResult& result) {
    double callVega = 0, callTheta = 0, callRho = 0, callDelta = 0, callGamma = 0;
    double putTheta = 0, putRho = 0, putDelta = 0, vega = 0, gamma = 0;
    g_mqnCalcDll.CalcGreeks(v.style, 0, 'c', t.diminished, t.r, t.b, t.T, t.sigma, t.X, 0, t.amounts, t.times,
                            callVega, callTheta, callRho, callDelta, callGamma);
    // Gamma and vega are the same for both rights; the put's, computed last, fill both columns.
    g_mqnCalcDll.CalcGreeks(v.style, 0, 'p', t.diminished, t.r, t.b, t.T, t.sigma, t.X, 0, t.amounts, t.times, vega,
                            putTheta, putRho, putDelta, gamma);

    result.m_items.emplace_back("Theoretical Value", v.call, v.put);
    result.m_items.emplace_back("Delta", callDelta, putDelta);
    result.m_items.emplace_back("Gamma", gamma, gamma);
    result.m_items.emplace_back("Theta", callTheta, putTheta);
    result.m_items.emplace_back("Vega", vega, vega);
    result.m_items.emplace_back("Rho", callRho, putRho);
}

}  // namespace

void Calculations::calc(OptionCalculatorDataPacket& request, Packets::Outgoing::OptionCalculatorResult& result) {
    const CalculatorTerms terms(request);
    // Every payoff is a max with 0, in the trees as in the lattice: a NaN would come back as 0.
    if (std::isnan(terms.S) || std::isnan(terms.X))
        refuse("the underlying price (", terms.S, ") or the strike (", terms.X, ") is not a number");
    const bool european = request.m_european != 0 || terms.times.size() >= 2;
    const CallAndPut values = european ? latticeValues(terms) : treeValues(terms);
    checkPrice("call", values.call);
    checkPrice("put", values.put);
    appendRows(terms, values, result);
}

void Calculations::calc(OptionCalculatorDataPacket& request, double& result) {
    const double T = request.m_daysToExpiry / 365.0;
    if (T <= 0.0) {
        result = -100.0;
        return;
    }
    std::vector<double> amounts, times;
    double total = 0.0;
    const double S = preparePriceAndDivis(request, amounts, times, total);
    const double X = request.m_strike, r = request.m_interestRate, b = request.m_costOfCarry;

    // Half of each quote, to the cent, halves away from zero.
    const double callPrice = std::round(request.m_callQuote * 0.5 * 100) / 100;
    const double putPrice = std::round(request.m_putQuote * 0.5 * 100) / 100;

    // A failed solve leaves its volatility at 0, which enters the average as it is.
    double callIV = 0.0, putIV = 0.0;
    g_mqnCalcDll.GlobalCalcIV(callIV, 'c', amounts, times, S, X, T, r, b, callPrice, 0, -1.0, 100, false);
    g_mqnCalcDll.GlobalCalcIV(putIV, 'p', amounts, times, S, X, T, r, b, putPrice, 0, -1.0, 100, false);
    result = (callIV + putIV) * 0.5 * 100;
}
