#pragma once
// Fake pricing exports for the risk models: a closed-form Black-Scholes-Merton value and greeks
// in the library's units, and a recording library whose answers a test can script. Bound on
// the service's loader through FakeCalcDll.h.
#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/service/FakeCalcDll.h"
#include "tests/service/FakePricing.h"

namespace fakepricing {

// The closed form of FakePricing.h with a dividend taken off S at its present value; T <= 0
// gives the intrinsic value and no greeks.
inline double bsmValue(char right, double S, double X, double T, double r, double b, double v,
                       const std::vector<double>& amounts, const std::vector<double>& times) {
    S = lessDividends(S, r, amounts, times);
    if (!(T > 0.0)) return right == 'c' ? std::max(S - X, 0.0) : std::max(X - S, 0.0);
    return bsm(right, S, X, T, r, b, v).value;
}

// The greeks as the library reports them.
inline void bsmGreeks(char right, double S, double X, double T, double r, double b, double v,
                      const std::vector<double>& amounts, const std::vector<double>& times, double& vega,
                      double& theta, double& rho, double& delta, double& gamma) {
    vega = theta = rho = delta = gamma = 0.0;
    if (!(T > 0.0)) return;
    greeks('a', 0, right, S, r, b, T, v, X, 0, amounts, times, vega, theta, rho, delta, gamma);
}

// One call of a pricing export, as the fake saw it.
struct Call {
    std::string fn;  // "theo", "greeks", "time", "iv", "inputs"
    char right = 0;
    char style = 0;  // greeks: exercise style
    bool european = false;
    int model = 0;
    int nonStandard = 0;
    double S = 0, X = 0, T = 0, r = 0, b = 0, v = 0, price = 0;
    std::vector<double> amounts, times;
    long long id = 0;
    double seconds = 0;
};

struct Greeks {
    double vega = 0, theta = 0, rho = 0, delta = 0, gamma = 0;
};

// Greeks that show quantity and sign in their sums, whatever the call.
inline Greeks fixedGreeks(const Call&) {
    Greeks g;
    g.vega = 1, g.theta = -2, g.rho = 3, g.delta = 40, g.gamma = 5;
    return g;
}

// A scripted library: every pricing export records its call and answers from the functions
// below (Black-Scholes-Merton unless a test replaces them). Thread-safe; one per test.
class Library {
public:
    std::function<double(const Call&)> theo = [](const Call& c) {
        return bsmValue(c.right, c.S, c.X, c.T, c.r, c.b, c.v, c.amounts, c.times);
    };
    std::function<Greeks(const Call&)> greeks = [](const Call& c) {
        Greeks g;
        bsmGreeks(c.right, c.S, c.X, c.T, c.r, c.b, c.v, c.amounts, c.times, g.vega, g.theta, g.rho, g.delta,
                  g.gamma);
        return g;
    };
    std::function<double(const Call&)> time = [](const Call&) { return 0.0; };
    std::function<double(const Call&)> iv = [](const Call&) { return 0.0; };
    std::map<long long, double> mids;  // options the library knows, with their mid prices

    Library() {
        current() = this;
        FakeCalcDll::CalcTheoPrice(&theoExport);
        FakeCalcDll::CalcGreeks(&greeksExport);
        FakeCalcDll::CalcWeightedTimeToExpiration(&timeExport);
        FakeCalcDll::GlobalCalcIV(&ivExport);
        FakeCalcDll::GetOptionInputs(&inputsExport);
    }
    ~Library() { current() = nullptr; }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    std::vector<Call> calls() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    std::vector<Call> calls(const std::string& fn) const {
        std::vector<Call> out;
        for (const auto& c : calls())
            if (c.fn == fn) out.push_back(c);
        return out;
    }
    // The export names in call order, space-separated.
    std::string order() const {
        std::string out;
        for (const auto& c : calls()) out += (out.empty() ? "" : " ") + c.fn;
        return out;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.clear();
    }

private:
    static Library*& current() {
        static Library* library = nullptr;
        return library;
    }
    static void record(const Call& c) {
        std::lock_guard<std::mutex> lock(current()->m_mutex);
        current()->m_calls.push_back(c);
    }
    static double theoExport(int model, bool european, int nonStandard, char right, const double& S, const double& X,
                             const double& T, const double& r, const double& b, const double& v,
                             const std::vector<double>& amounts, const std::vector<double>& times) {
        Call c;
        c.fn = "theo";
        c.model = model, c.european = european, c.nonStandard = nonStandard, c.right = right;
        c.S = S, c.X = X, c.T = T, c.r = r, c.b = b, c.v = v, c.amounts = amounts, c.times = times;
        record(c);
        return current()->theo(c);
    }
    static void greeksExport(char style, int nonStandard, char right, const double& S, const double& r,
                             const double& b, const double& T, const double& v, const double& X, int model,
                             const std::vector<double>& amounts, const std::vector<double>& times, double& vega,
                             double& theta, double& rho, double& delta, double& gamma) {
        Call c;
        c.fn = "greeks";
        c.style = style, c.nonStandard = nonStandard, c.right = right, c.model = model;
        c.S = S, c.X = X, c.T = T, c.r = r, c.b = b, c.v = v, c.amounts = amounts, c.times = times;
        record(c);
        const Greeks g = current()->greeks(c);
        vega = g.vega, theta = g.theta, rho = g.rho, delta = g.delta, gamma = g.gamma;
    }
    static double timeExport(long long id, const double& seconds) {
        Call c;
        c.fn = "time";
        c.id = id, c.seconds = seconds;
        record(c);
        return current()->time(c);
    }
    static int ivExport(double& volatility, char right, const std::vector<double>& amounts,
                        const std::vector<double>& times, double S, double X, double T, double r, double b,
                        double price, int model, double, int, bool) {
        Call c;
        c.fn = "iv";
        c.right = right, c.amounts = amounts, c.times = times, c.S = S, c.X = X, c.T = T, c.r = r, c.b = b;
        c.price = price, c.model = model;
        record(c);
        volatility = current()->iv(c);
        return 0;
    }
    static void inputsExport(long long id, float&, double&, double&, bool&, double&, double&, double&, double&, int&,
                             double& mid) {
        Call c;
        c.fn = "inputs";
        c.id = id;
        record(c);
        const auto it = current()->mids.find(id);
        if (it != current()->mids.end()) mid = it->second;
    }

    mutable std::mutex m_mutex;
    std::vector<Call> m_calls;
};

}  // namespace fakepricing
