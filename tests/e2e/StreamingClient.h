#pragma once
// A client's side of streamed valuation: the packets that set a symbol's rates, register an
// option tree and stream quotes, and the reader of the pushed result packets (type 261).
#include <dlfcn.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "CalcsLibrary/base/mqnExports.h"
#include "CalcsLibrary/base/mqnTypes.h"
#include "tests/e2e/E2ESupport.h"
#include "tests/service/PacketsTestBytes.h"

namespace e2e {

// One option of the market as the client registered it.
struct MarketOption {
    long long id;
    int expiry;  // index into Market::expiries
    float strike;
    bool put;
};

// One underlying, one root, a few expiries and strikes; call ids from firstId, each put's the next.
struct Market {
    std::string symbol = "XYZ";
    std::string root = "XYZ";
    std::vector<std::tm> expiries;  // local dates
    std::vector<float> strikes;
    std::vector<MarketOption> options;

    Market(int expiryCount, int strikeCount, float firstStrike, float strikeStep, int firstExpiryDays = 30,
           int expiryStepDays = 35, long long firstId = 1)
        : firstId(firstId) {
        const std::time_t now = std::time(nullptr);
        for (int e = 0; e < expiryCount; ++e) {
            const std::time_t at = now + static_cast<std::time_t>(firstExpiryDays + e * expiryStepDays) * 86400;
            std::tm local{};
            localtime_r(&at, &local);
            local.tm_hour = 12;
            local.tm_min = local.tm_sec = 0;
            expiries.push_back(local);
        }
        for (int s = 0; s < strikeCount; ++s) strikes.push_back(firstStrike + strikeStep * static_cast<float>(s));
        long long id = firstId;
        for (int e = 0; e < expiryCount; ++e)
            for (float k : strikes) {
                options.push_back({id, e, k, false});
                options.push_back({id + 1, e, k, true});
                id += 2;
            }
    }

    double expiryMs(int e) const {
        std::tm t = expiries[static_cast<std::size_t>(e)];
        t.tm_isdst = -1;
        return static_cast<double>(std::mktime(&t)) * 1000.0;
    }
    const MarketOption* find(long long id) const {
        const long long at = id - firstId;
        return at >= 0 && at < static_cast<long long>(options.size()) ? &options[static_cast<std::size_t>(at)] : nullptr;
    }

    long long firstId;
};

inline double nowMs() {
    return static_cast<double>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

inline std::vector<char> packet(std::uint32_t type, const packets_test::Bytes& body) {
    return nettest::makePacket(type, 8, static_cast<std::uint32_t>(28 + body.size()), body.data());
}

// SET_CALCULATION_SETTINGS: one rate pair per expiry, no dividends.
inline std::vector<char> settingsPacket(const Market& m, float rate) {
    packets_test::Bytes b;
    b.f64(nowMs()).str(m.symbol).u8(0).i32(static_cast<std::int32_t>(m.expiries.size()));
    for (std::size_t e = 0; e < m.expiries.size(); ++e) b.f64(m.expiryMs(static_cast<int>(e)));
    b.i32(0);
    for (std::size_t e = 0; e < m.expiries.size(); ++e) b.f32(rate).f32(rate);
    b.i32(0);
    return packet(257, b);
}

// BUILD_OPTION_TREE (version 2).
inline std::vector<char> treePacket(const Market& m) {
    packets_test::Bytes b;
    b.f64(nowMs()).str(m.symbol).str(m.root).i32(static_cast<std::int32_t>(m.expiries.size()));
    for (std::size_t e = 0; e < m.expiries.size(); ++e) {
        const std::tm& t = m.expiries[e];
        b.u16(static_cast<std::uint16_t>(t.tm_year + 1900)).u8(static_cast<std::uint8_t>(t.tm_mon));
        b.u8(static_cast<std::uint8_t>(t.tm_mday)).i32(static_cast<std::int32_t>(m.strikes.size()));
        for (const auto& o : m.options)
            if (o.expiry == static_cast<int>(e) && !o.put)
                b.i32(static_cast<std::int32_t>(o.id)).i32(static_cast<std::int32_t>(o.id + 1)).f32(o.strike).u8(0);
    }
    return packet(279, b);
}

// A quote a little above the option's intrinsic value, so that it has an implied volatility.
inline void quoteOf(const Market& m, const MarketOption& o, float underlying, float& bid, float& ask) {
    const double years = (m.expiryMs(o.expiry) - nowMs()) / (365.0 * 86400000.0);
    const double intrinsic = o.put ? std::max(0.0, double(o.strike) - underlying) : std::max(0.0, underlying - double(o.strike));
    const double timeValue = 0.4 * underlying * 0.3 * std::sqrt(std::max(years, 0.01)) *
                             std::exp(-std::fabs(double(o.strike) - underlying) / (0.3 * underlying));
    const double mid = intrinsic + timeValue + 0.05;
    bid = static_cast<float>(mid - 0.025);
    ask = static_cast<float>(mid + 0.025);
}

// The expiry blocks of a quotes packet: every option's quote a little above its intrinsic value,
// written by `option` (id, strike, right, the client's volatility, ask, bid), then the 0.0
// that closes the stock's expiries.
template <class WriteOption>
void writeExpiryBlocks(packets_test::Bytes& b, const Market& m, float underlying, WriteOption option) {
    for (std::size_t e = 0; e < m.expiries.size(); ++e) {
        std::uint32_t count = 0;
        for (const auto& o : m.options) count += o.expiry == static_cast<int>(e);
        b.f64(m.expiryMs(static_cast<int>(e))).u32(count);
        for (const auto& o : m.options) {
            if (o.expiry != static_cast<int>(e)) continue;
            float bid = 0, ask = 0;
            quoteOf(m, o, underlying, bid, ask);
            option(o, bid, ask);
        }
    }
    b.f64(0.0);
}

// CALC_INDIVIDUAL_OPTIONS_THEOS_AND_GREEKSv2: the underlying as a trade at `underlying`, then
// every option's quote.
inline std::vector<char> quotesPacket(const Market& m, float underlying) {
    packets_test::Bytes b;
    b.f64(nowMs()).str(m.symbol).str(m.root);
    b.f32(underlying).f32(underlying - 0.01f).u32(0).f32(underlying + 0.01f).u32(0).f32(underlying).u32(0).u32(0);
    writeExpiryBlocks(b, m, underlying, [&b](const MarketOption& o, float bid, float ask) {
        b.i64(o.id).f32(o.strike).u8(o.put ? 1 : 0).f64(25.0).f32(ask).f32(bid);
    });
    return packet(278, b);
}

// CALC_INDIVIDUAL_OPTIONS_THEOS_AND_GREEKSv3: the same quotes in the version-3 layout (the
// underlying's price, bid, ask and last; the volatility in single precision, 25 % unless given).
inline std::vector<char> quotesPacketV3(const Market& m, float underlying, float volatility = 25.0f) {
    packets_test::Bytes b;
    b.f64(nowMs()).str(m.symbol).str(m.root);
    b.f32(underlying).f32(underlying - 0.01f).f32(underlying + 0.01f).f32(underlying);
    writeExpiryBlocks(b, m, underlying, [&b, volatility](const MarketOption& o, float bid, float ask) {
        b.i64(o.id).f32(o.strike).u8(o.put ? 1 : 0).f32(volatility).f32(ask).f32(bid);
    });
    return packet(280, b);
}

// One entry of a pushed result packet, the fields the tests look at.
struct PushedResult {
    long long id;
    float delta, gamma, rho, vega, theta, askIV, bidIV, midIV, theo, probability;
    float carry, dividendAmount, dividendTime;
    std::uint8_t model;
    float inputMidIV, rate, underlying, years, volatility;
};

// The entries of one type-261 packet; false when the packet is not one or is malformed.
inline bool parseResults(const std::vector<char>& p, std::vector<PushedResult>& out) {
    if (p.size() < 32) return false;
    std::uint32_t type = 0, size = 0, n = 0;
    std::memcpy(&type, p.data(), 4);
    std::memcpy(&size, p.data() + 8, 4);
    std::memcpy(&n, p.data() + 28, 4);
    if (type != 261 || size != p.size() || p.size() != 32 + 81ull * n) return false;
    for (std::uint32_t i = 0; i < n; ++i) {
        const char* e = p.data() + 32 + 81 * i;
        PushedResult r;
        std::memcpy(&r.id, e, 8);
        float* floats[] = {&r.delta, &r.gamma, &r.rho, &r.vega, &r.theta, &r.askIV, &r.bidIV, &r.midIV,
                           &r.theo, &r.probability, &r.carry, &r.dividendAmount, &r.dividendTime};
        for (int f = 0; f < 13; ++f) std::memcpy(floats[f], e + 8 + 4 * f, 4);
        r.model = static_cast<std::uint8_t>(e[60]);
        float* tail[] = {&r.inputMidIV, &r.rate, &r.underlying, &r.years, &r.volatility};
        for (int f = 0; f < 5; ++f) std::memcpy(tail[f], e + 61 + 4 * f, 4);
        out.push_back(r);
    }
    return true;
}

// The library's stateless exports, loaded into the test process to check the pushed values.
class LibraryPricer {
public:
    LibraryPricer() {
        void* handle = dlopen((kBinDir + "/libmqnCalcsLib.dylib").c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle) LookUpExports(m_exports, [&](const char* name) { return dlsym(handle, name); });
    }
    bool ok() const { return m_exports.GlobalCalcIV != nullptr; }
    // The volatility (fraction) that reprices `price`; NaN when the solver gives up.
    double impliedVolatility(bool put, double S, double X, double T, double r, double b, double price, int model,
                             double dividendAmount, double dividendTime) const {
        std::vector<double> amounts, times;
        if (dividendAmount != 0.0) {
            amounts.push_back(dividendAmount);
            times.push_back(dividendTime);
        }
        double v = 0.0;
        const int rc =
            m_exports.GlobalCalcIV(v, put ? 'p' : 'c', amounts, times, S, X, T, r, b, price, model, 0.3, 100, false);
        return rc == 0 ? v : std::nan("");
    }

private:
    MqnExports m_exports;
};

}  // namespace e2e
