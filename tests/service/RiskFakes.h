#pragma once
// Recording stand-ins for the library's pricing exports, for single-threaded tests of the risk
// calculations: a value that is the underlying price (or a fixed one), fixed greeks that show
// quantity and sign in their sums, and times to expiry by foreign id (0 for unknown ids).
#include <map>
#include <stdexcept>
#include <vector>

#include <boost/thread/exceptions.hpp>

#include "tests/service/FakeCalcDll.h"

namespace riskfakes {

struct GreeksCall {
    char style;
    double S, T, v;
    std::vector<double> amounts, times;
};

struct Record {
    std::vector<GreeksCall> greeks;
    std::vector<double> theoSigmas;
    std::vector<std::size_t> theoDividends;
    std::vector<double> yearsSeconds;
    std::map<long long, double> libraryYears;
    bool valueIsS = true;  // else every value is `value`
    double value = 0.0;
    int greeksThrows = 0;  // 1: std::runtime_error, 2: an int, 3: an interruption
};

inline Record& record() {
    static Record r;
    return r;
}

inline double theo(int, bool, int, char, const double& S, const double&, const double&, const double&, const double&,
                   const double& v, const std::vector<double>& amounts, const std::vector<double>&) {
    record().theoSigmas.push_back(v);
    record().theoDividends.push_back(amounts.size());
    return record().valueIsS ? S : record().value;
}

inline void fixedGreeks(char style, int, char, const double& S, const double&, const double&, const double& T,
                        const double& v, const double&, int, const std::vector<double>& amounts,
                        const std::vector<double>& times, double& vega, double& theta, double& rho, double& delta,
                        double& gamma) {
    switch (record().greeksThrows) {
    case 1: throw std::runtime_error("greeks failed");
    case 2: throw 42;
    case 3: throw boost::thread_interrupted();
    }
    record().greeks.push_back({style, S, T, v, amounts, times});
    vega = 1;
    theta = -2;
    rho = 3;
    delta = 40;
    gamma = 5;
}

inline double libraryYears(long long id, const double& seconds) {
    record().yearsSeconds.push_back(seconds);
    const auto it = record().libraryYears.find(id);
    return it == record().libraryYears.end() ? 0.0 : it->second;
}

// An empty record and the three stand-ins bound.
inline void bindFresh() {
    record() = Record();
    FakeCalcDll::CalcTheoPrice(theo);
    FakeCalcDll::CalcGreeks(fixedGreeks);
    FakeCalcDll::CalcWeightedTimeToExpiration(libraryYears);
}

}  // namespace riskfakes
