#pragma once
// Option-calculator and implied-volatility requests as a client builds them: the fields, their
// 106-byte body in wire order, and dates as whole days from a valuation date.
#include <cmath>
#include <cstdint>
#include <vector>

#include "service/protocol/OptionCalculatorPackets.h"
#include "tests/service/FakePricing.h"
#include "tests/service/PacketsTestBytes.h"

namespace calctest {

using Request = Packets::Incoming::OptionCalculatorDataPacket;

// 2024-03-01 00:00 UTC, in milliseconds.
constexpr double kValuationDate = 1709251200000.0;
constexpr double kMsPerDay = 86400000.0;

inline double dayAfterValuation(double days) { return kValuationDate + days * kMsPerDay; }

// An at-the-money option 60 days out, without dividends.
inline Request baseRequest() {
    Request q;
    q.m_european = 0;
    q.m_valuationDate = kValuationDate;
    q.m_expiryDate = dayAfterValuation(60);
    q.m_daysToExpiry = 60;
    q.m_strike = 100.0;
    q.m_underlyingPrice = 100.0;
    q.m_volatility = 25.0;
    q.m_interestRate = 0.05;
    q.m_costOfCarry = 0.05;
    q.m_dividendAmount = 0.0;
    q.m_firstDividendDate = 0.0;
    q.m_dividendInterval = 0;
    q.m_alternateDividendInterval = 0;
    q.m_steps = 100;
    q.m_putQuote = 0.0;
    q.m_callQuote = 0.0;
    return q;
}

// One dividend of `amount` every `interval` days from day `first`, and the expiry on day `expiry`.
inline Request withDividends(Request q, double amount, double first, int interval, double expiry) {
    q.m_dividendAmount = amount;
    q.m_firstDividendDate = dayAfterValuation(first);
    q.m_dividendInterval = interval;
    q.m_expiryDate = dayAfterValuation(expiry);
    q.m_daysToExpiry = static_cast<std::int32_t>(expiry);
    return q;
}

inline packets_test::Bytes body(const Request& q) {
    packets_test::Bytes b;
    b.u16(q.m_european).f64(q.m_expiryDate).i32(q.m_daysToExpiry).f64(q.m_strike).f64(q.m_underlyingPrice)
        .f64(q.m_volatility).f64(q.m_interestRate).f64(q.m_costOfCarry).f64(q.m_dividendAmount)
        .f64(q.m_firstDividendDate).i32(q.m_dividendInterval).i32(q.m_alternateDividendInterval).i32(q.m_steps)
        .f64(q.m_valuationDate).f64(q.m_putQuote).f64(q.m_callQuote);
    return b;
}

// Generalised Black-Scholes-Merton with cost of carry b, the reference of the numeric checks.
inline double bsm(char right, double S, double X, double T, double r, double b, double v) {
    return fakepricing::bsm(right, S, X, T, r, b, v).value;
}

}  // namespace calctest
