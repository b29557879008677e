#include "CalcsLibrary/engine/OptionValuation.h"

#include <cmath>

#include <boost/thread/locks.hpp>

#include "CalcsLibrary/engine/CBaseOptionRecord.h"
#include "CalcsLibrary/engine/CBaseUnderlyingRecord.h"
#include "CalcsLibrary/engine/COptionGroup.h"
#include "CalcsLibrary/engine/NonStandardDeliverableContainer.h"
#include "CalcsLibrary/marketdata/DateTime.h"
#include "CalcsLibrary/pricing/AmericanApprox.h"
#include "CalcsLibrary/pricing/BjerkStens.h"
#include "CalcsLibrary/pricing/BlackScholes.h"
#include "CalcsLibrary/pricing/ImpliedVolatility.h"
#include "common/Logging.h"

namespace {

const double kEps = 1e-6;
const double kGreekFloor = 0.0001;
const double kTimeValueVolatility = 0.0001;
const double kMidIVFallback = 0.02;
const double kVolatilityFallback = 1e-4;
const double kMinimumYears = 1e-7;
const int kIVSteps = 100;

// The valuation's date rules: a real Gregorian date in 1900-2099.
bool ValidDate(int year, int month, int day) {
    return year >= 1900 && year <= 2099 && DateTime::IsValidDate(year, month, day);
}

bool ValidDateTime(const DateTime& t) {
    return ValidDate(t.m_year, t.m_month, t.m_day) && t.m_hour <= 23 && t.m_minute <= 59 && t.m_second <= 59 &&
           t.m_millisecond >= 0 && t.m_millisecond <= 999;
}

// Every greek but delta: tiny, not a number or infinite is 0.
double CleanGreek(double value) { return std::isfinite(value) && std::fabs(value) >= kGreekFloor ? value : 0.0; }

}  // namespace

double calcTheoPrice(bool european, int nonStandard, int model, char right, const double& S, const double& X,
                     const double& T, const double& r, const double& b, const double& sigma,
                     const std::vector<double>& amounts, const std::vector<double>& times) {
    double value = 0.0;
    switch (model) {
        case kModelBlackScholes:
            value = CalcOptionPriceBlackScholes(right, S, X, T, r, b, sigma);
            break;
        case kModelBjerkStens:
            value = BjerkStens::BSAmericanApprox(right, S, X, T, r, b, sigma);
            break;
        case kModelRollGeskeWhaley:
            if (right == 'c') {
                const double D = amounts.empty() ? 0.0 : amounts[0];
                const double t1 = times.empty() ? 0.0 : times[0];
                value = CalcOptionPriceRollGeskeWhaley(S, X, r, sigma == 0.0 ? 1e-4 : sigma, T, D, t1);
            }
            break;
        case kModelMaxBjerkBlack:
            value = CalcOptionPriceMaxBjerkBlack(right, S, X, T, r, b, sigma, times, amounts);
            break;
        default:  // the binomial model and unknown numbers
            break;
    }
    // Roll-Geske-Whaley at a tiny volatility with a dividend just before expiry gives NaN.
    if (std::isnan(value))
        value = 0.0;
    if (!european && nonStandard != 1) {
        const double intrinsic = right == 'c' ? S - X : X - S;
        if (intrinsic > value)
            value = intrinsic;
    }
    return value > 0.0 ? value : 0.0;
}

void calcGreeks(bool european, int nonStandard, char right, const double& S, const double& r, const double& b,
                const double& T, const double& sigma, const double& X, int model, const std::vector<double>& amounts,
                const std::vector<double>& times, double& vega, double& theta, double& rho, double& delta,
                double& gamma) {
    const double sqrtT = std::sqrt(T);
    const double vSqrtT = sigma * sqrtT;
    const double invVSqrtT = 1.0 / vSqrtT;
    const double carry = std::exp((b - r) * T);
    double d1 = 0.0, d2 = 0.0;
    // Invalid inputs leave d1 = d2 = 0; the clean-up below removes what that cannot price.
    ComputeD1andD2ForGreeks(S, X, sqrtT, T, sigma, b, vSqrtT, invVSqrtT, d1, d2);
    const double nd1 = NDprime(d1);
    const double Nd1 = CND(d1), Nd2 = CND(d2), Nminusd1 = CND(-d1), Nminusd2 = CND(-d2);

    double outDelta = std::fabs(::delta(right, Nd1, carry)) * 100.0;
    double outVega = ::vega(S, sqrtT, nd1, carry) * 100.0;
    double outRho = ::rho(right, X, T, r, Nd2, Nminusd2);
    double outTheta =
        ::theta(right, S, X, 1.0 / sqrtT, T, r, b, sigma, carry, nd1, Nd1, Nd2, Nminusd1, Nminusd2) * 100.0;
    double outGamma = ::gamma(nd1, S, invVSqrtT, carry) * 100.0;

    if (T < kShortDatedYears) {
        // Near expiry the closed forms blow up: no more decay than the time value left.
        double timeValue = calcTheoPrice(european, nonStandard, model, right, S, X, T, r, b, sigma, amounts, times) -
                           calcTheoPrice(european, nonStandard, model, right, S, X, T, r, b, kTimeValueVolatility,
                                         amounts, times);
        if (!(timeValue > 0.0))
            timeValue = 0.0;
        timeValue *= 100.0;
        if (std::fabs(outTheta) > timeValue)
            outTheta = std::copysign(timeValue, outTheta);
        if (100.0 - outDelta < outGamma)
            outGamma = 100.0 - outDelta;
        if (!(outGamma > 0.0))
            outGamma = 0.0;
    }

    if (!(outDelta >= kGreekFloor))
        outDelta = 0.0;
    else if (outDelta > 100.0)
        outDelta = 100.0;
    vega = CleanGreek(outVega);
    rho = CleanGreek(outRho);
    gamma = CleanGreek(outGamma);
    theta = outTheta > 0.0 ? 0.0 : CleanGreek(outTheta);
    delta = outDelta;
}

int ChooseModelByRule(bool european, char right, int nonStandard, double carry, double rate,
                      int futureDividendCount, double firstScheduledAmount) {
    if (european)
        return kModelBlackScholes;
    if (right == 'p')
        return kModelMaxBjerkBlack;
    if (nonStandard != 0)
        return std::fabs(carry - rate) < 1e-6 ? kModelBlackScholes : kModelBjerkStens;
    if (futureDividendCount == 1 && firstScheduledAmount > 1e-6)
        return kModelRollGeskeWhaley;
    return kModelBjerkStens;
}

double ChooseCarryByRule(bool european, bool userRates, double b0, double r) {
    if (!std::isfinite(b0))
        return r;
    if (european)
        return userRates ? b0 : r;
    return b0 > r ? r : b0;
}

double ProbabilityNormalCdf(double z) {
    if (z == 0.0)
        return 0.5;
    const double t = 1.0 / (1.0 + 0.2316419 * std::fabs(z));
    const double poly =
        t * (0.31938153 + t * (-0.356563782 + t * (1.781477937 + t * (-1.821255978 + t * 1.330274429))));
    const double upper = 1.0 - 0.3989422804014327 * std::exp(-z * z / 2.0) * poly;
    return z > 0.0 ? upper : 1.0 - upper;
}

double ProbabilityInTheMoney(char right, double S, double X, double r, double sigma, double days,
                             double remaining) {
    const double years = (days + remaining) / 365.0;
    const double deviation = sigma * std::sqrt(years);
    if (!(years > 0.0) || !(deviation > 0.0)) {
        // Nothing left to move: in the money at S or not.
        const bool inTheMoney = right == 'c' ? S > X : S < X;
        return inTheMoney ? 100.0 : 0.0;
    }
    const double mean = std::log(S) + 0.5 * (r - sigma * sigma) * days / 365.0;
    const double z = (std::log(X) - mean) / deviation;
    const double below = ProbabilityNormalCdf(z);
    const double percent = right == 'c' ? (1.0 - below) * 100.0 : below * 100.0;
    return std::isnan(percent) ? 0.0 : percent;
}

int CBaseOptionRecord::ChooseCalculationModel(char right, double, double, double, double carry, double rate,
                                              int*) const {
    int futureDividends = -1;
    double firstAmount = 0.0;
    if (m_pOptionGroup)
        m_pOptionGroup->GetModelDividendInfo(futureDividends, firstAmount);
    return ChooseModelByRule(m_bEuropean, right, m_nonStandard, carry, rate, futureDividends, firstAmount);
}

void CBaseOptionRecord::calcTheoBlock(const DateTime& tapeTime) {
    COptionGroup* const group = m_pOptionGroup.get();
    OptionData& data = *m_pData;
    // A moment or an expiry that is no real date would throw in the date code below.
    if (!group || !ValidDateTime(tapeTime) ||
        !ValidDate(data.m_expiry.m_year, data.m_expiry.m_month, data.m_expiry.m_day)) {
        LOG_WARNING << "m_pOptionGroup == NULL || !VALID_DATE_TIME(tapeTime) || !VALID_DATE(m_pData->m_expiry) "
                       "for option "
                    << GetForeignID() << ", skip IV calculations";
        return;
    }
    const double X = data.m_strike;
    if (X < kEps) {
        LOG_WARNING << "X < EPS for option " << GetForeignID() << ", skip IV calculations";
        return;
    }
    // The quote as of this start: a later quote is the next revaluation's.
    const OptionQuote quote = GetQuote();
    // Our own copy of the moment, with its own seconds cache. The rate and the time to expiry are
    // the group's: computed once here for this option and every option its group's refresh reads.
    GroupMoment moment(tapeTime);
    const DateTime& now = moment.Now();

    // Rate, the group's implied carry (refreshing its at-the-money call), years to expiry. The
    // group's implied price and its dividend data are read in the same hold of its lock, so that
    // they come from one refresh and one dividend load.
    const double r = moment.Rate(*this);
    COptionGroup::RevaluationView view;
    group->RefreshForRevaluation(moment, view);
    double b0 = view.impliedCarry;
    double T = moment.Years(*this);
    if (T <= 0.0)
        T = kMinimumYears;

    // The underlying price: the quote's copy, a deliverable's value, or the price the pair implies.
    double S = quote.underlyingCalcPrice;
    if (m_nonStandard == 1) {
        const boost::shared_ptr<CNonStandardDeliverableContainer> deliverable =
            m_pUnderlyingRecord ? m_pUnderlyingRecord->GetDeliverable(data.m_root)
                                : boost::shared_ptr<CNonStandardDeliverableContainer>();
        S = deliverable ? deliverable->EvaluateCurrentValue() : 0.0;
    }
    if (m_bEuropean) {
        const CBaseOptionRecord* call = IsCall() ? this : m_pPairedRecord;
        double forward = 0.0, carryAmount = 0.0;
        S = call ? call->CalculateImpliedStockPrice(moment, forward, carryAmount) : 0.0;
    } else if (S < kEps) {
        S = view.impliedUnderlyingPrice;
        b0 = r;
    }

    // Model and carry.
    const char right = data.m_right;
    const std::vector<double>& amounts = view.amounts;
    const std::vector<double>& times = view.times;
    const int futureDividends = view.futureDividends;
    const int model = ChooseModelByRule(m_bEuropean, right, m_nonStandard, b0, r, futureDividends,
                                        amounts.empty() ? 0.0 : amounts.front());
    const bool userRates = m_pUnderlyingRecord && m_pUnderlyingRecord->m_bUseUserRates.load();
    const double b = ChooseCarryByRule(m_bEuropean, userRates, b0, r);

    // Nothing to price from (an infinite price neither).
    if (!(S > 0.0) || !(X > 0.0) || !std::isfinite(S))
        return;

    // Three implied volatilities from one start: the user's volatility is in percent for it.
    // A user volatility that is not a finite number counts as none.
    const double userVolatility = std::isfinite(quote.userIV) ? quote.userIV : 0.0;
    const double startVolatility = userVolatility != 0.0 ? userVolatility / 100.0 : data.m_midIV;
    const double bid = quote.bid;
    const double ask = quote.ask;
    double midIV = 0.0, askIV = 0.0, bidIV = 0.0;
    GlobalCalcIV(midIV, right, amounts, times, S, X, T, r, b, (bid + ask) / 2.0, model, startVolatility, kIVSteps,
                 false);
    if (midIV == 0.0)
        midIV = kMidIVFallback;
    GlobalCalcIV(askIV, right, amounts, times, S, X, T, r, b, ask, model, startVolatility, kIVSteps, false);
    GlobalCalcIV(bidIV, right, amounts, times, S, X, T, r, b, bid, model, startVolatility, kIVSteps, false);

    // Value and greeks at the volatility used: the user's undivided, else the mid.
    const double volatility =
        userVolatility != 0.0 ? userVolatility : (midIV != 0.0 ? midIV : kVolatilityFallback);
    const double theo = calcTheoPrice(m_bEuropean, m_nonStandard, model, right, S, X, T, r, b, volatility, amounts,
                                      times);
    double vega = 0.0, theta = 0.0, rho = 0.0, delta = 0.0, gamma = 0.0;
    calcGreeks(m_bEuropean, m_nonStandard, right, S, r, b, T, volatility, X, model, amounts, times, vega, theta, rho,
               delta, gamma);

    data.m_midIV = midIV;
    data.m_askIV = askIV;
    data.m_bidIV = bidIV;
    data.m_theo = theo;
    data.m_vega = vega;
    data.m_theta = theta;
    data.m_rho = rho;
    data.m_delta = delta;
    data.m_gamma = gamma;

    // The inputs, field by field (the record is packed).
    m_calcRight = right;
    m_calcInputs.T = T;
    m_calcInputs.r = r;
    m_calcInputs.b = b;
    m_calcInputs.S = S;
    m_calcInputs.v = volatility;
    m_calcInputs.X = X;
    m_calcInputs.model = static_cast<std::uint8_t>(model);
    m_calcInputs.midIV = midIV;
    m_calcInputs.divAmount = amounts.empty() ? 0.0 : amounts.front();
    m_calcInputs.divTime = times.empty() ? 0.0 : times.front();

    calcProbability(this, now);
}

void calcProbability(CBaseOptionRecord* record, const DateTime& now) {
    if (!record)
        return;
    OptionData& data = *record->m_pData;
    // The session ends at 16:00.
    if (now.m_hour > 15) {
        data.m_probability = 0.0;
        return;
    }
    // By value: the inputs record is packed.
    const double S = record->m_calcInputs.S;
    const double r = record->m_calcInputs.r;
    DateTime expiry = record->GetExpiryMoment();
    DateTime moment = now;
    double days = 0.0, remaining = 0.0;  // no time left: the limit
    if (expiry.IsValid() && moment.IsValid()) {
        days = (expiry.GetUnixTime() - moment.GetUnixTime()) / 86400.0;
        remaining = (57600.0 - (now.m_hour * 3600.0 + now.m_minute * 60.0 + now.m_second)) / 34200.0;
    }
    data.m_probability = ProbabilityInTheMoney(data.m_right, S, data.m_strike, r, data.m_midIV, days, remaining);
}
