#include "CalcsLibrary/engine/OptionValuation.h"

#include <cmath>
#include <utility>
#include <vector>

#include "CalcsLibrary/engine/CBaseOptionRecord.h"
#include "CalcsLibrary/engine/CBaseUnderlyingRecord.h"
#include "CalcsLibrary/engine/COptionGroup.h"
#include "CalcsLibrary/engine/NonStandardDeliverableContainer.h"
#include "CalcsLibrary/marketdata/DateTime.h"
#include "CalcsLibrary/pricing/ImpliedVolatility.h"
#include "CalcsLibrary/pricing/ModelDispatch.h"
#include "CalcsLibrary/pricing/ProbabilityInTheMoney.h"
#include "common/Logging.h"

namespace {

const double kEps = 1e-6;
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

}  // namespace

double ChooseCarryByRule(bool european, bool userRates, double b0, double r) {
    if (!std::isfinite(b0))
        return r;
    if (european)
        return userRates ? b0 : r;
    return b0 > r ? r : b0;
}

namespace {

// What one valuation prices with, as steps 3 to 10 of calcTheoBlock choose it.
struct ValuationInputs {
    char right = 0;
    double S = 0.0, X = 0.0, T = 0.0, r = 0.0, b = 0.0;
    int model = kModelBlackScholes;
    std::vector<double> amounts, times;  // the group's pricing schedule
};

struct ImpliedVolatilities {
    double mid = 0.0, ask = 0.0, bid = 0.0;
};

struct Greeks {
    double vega = 0.0, theta = 0.0, rho = 0.0, delta = 0.0, gamma = 0.0;
};

// The moment and the option's expiry must be real dates (the date code below would throw), and
// the strike must be above 0; otherwise the valuation stops with its warning.
bool CanValue(const CBaseOptionRecord& record, const DateTime& now) {
    const OptionData& data = *record.m_pData;
    if (!record.m_pOptionGroup || !ValidDateTime(now) ||
        !ValidDate(data.m_expiry.m_year, data.m_expiry.m_month, data.m_expiry.m_day)) {
        LOG_WARNING << "m_pOptionGroup == NULL || !VALID_DATE_TIME(tapeTime) || !VALID_DATE(m_pData->m_expiry) "
                       "for option "
                    << record.GetForeignID() << ", skip IV calculations";
        return false;
    }
    if (data.m_strike < kEps) {
        LOG_WARNING << "X < EPS for option " << record.GetForeignID() << ", skip IV calculations";
        return false;
    }
    return true;
}

// The underlying price: the quote's copy, a deliverable's value, or the price the pair implies.
// Without a price of its own an American option takes the group's implied price, and then the
// rate as its carry b0.
double ChooseUnderlyingPrice(const CBaseOptionRecord& record, const OptionQuote& quote, GroupMoment& moment,
                             double impliedUnderlyingPrice, double r, double& b0) {
    double S = quote.underlyingCalcPrice;
    if (record.m_nonStandard == 1) {
        const CBaseUnderlyingRecord* underlying = record.m_pUnderlyingRecord;
        const boost::shared_ptr<CNonStandardDeliverableContainer> deliverable =
            underlying ? underlying->GetDeliverable(record.m_pData->m_root)
                       : boost::shared_ptr<CNonStandardDeliverableContainer>();
        S = deliverable ? deliverable->EvaluateCurrentValue() : 0.0;
    }
    if (record.m_bEuropean) {
        const CBaseOptionRecord* call = record.IsCall() ? &record : record.m_pPairedRecord;
        S = 0.0;
        if (call) {
            // This option's own side is the quote this revaluation prices.
            StrikeQuotes quotes = call->GetStrikeQuotes();
            (record.IsCall() ? quotes.call : quotes.put) = quote;
            double forward = 0.0, carryAmount = 0.0;
            S = call->CalculateImpliedStockPrice(quotes, moment, forward, carryAmount);
        }
    } else if (S < kEps) {
        S = impliedUnderlyingPrice;
        b0 = r;
    }
    return S;
}

// Rate, the group's implied carry (refreshing its at-the-money call), years to expiry, price,
// model and carry. The group's implied price and its dividend data come from the same hold of its
// lock as the carry, so that they come from one refresh and one dividend load.
ValuationInputs ChooseInputs(CBaseOptionRecord& record, const OptionQuote& quote, GroupMoment& moment) {
    ValuationInputs in;
    in.right = record.m_pData->m_right;
    in.X = record.m_pData->m_strike;
    in.r = moment.Rate(record);
    COptionGroup::RevaluationView view;
    double b0 = record.m_pOptionGroup->GetImpliedRate(moment, view);
    in.T = moment.Years(record);
    if (in.T <= 0.0)
        in.T = kMinimumYears;
    in.S = ChooseUnderlyingPrice(record, quote, moment, view.impliedUnderlyingPrice, in.r, b0);
    in.model = ChooseModelByRule(record.m_bEuropean, in.right, record.m_nonStandard, b0, in.r, view.futureDividends,
                                 view.amounts.empty() ? 0.0 : view.amounts.front());
    const bool userRates = record.m_pUnderlyingRecord && record.m_pUnderlyingRecord->m_bUseUserRates.load();
    in.b = ChooseCarryByRule(record.m_bEuropean, userRates, b0, in.r);
    in.amounts = std::move(view.amounts);
    in.times = std::move(view.times);
    return in;
}

// Mid, ask and bid volatilities, in this order, each from the same start. The solver leaves 0 on
// failure; a mid of 0 becomes 2 %.
ImpliedVolatilities SolveImpliedVolatilities(const ValuationInputs& in, double bid, double ask,
                                             double startVolatility) {
    ImpliedVolatilities iv;
    GlobalCalcIV(iv.mid, in.right, in.amounts, in.times, in.S, in.X, in.T, in.r, in.b, (bid + ask) / 2.0, in.model,
                 startVolatility, kIVSteps, false);
    if (iv.mid == 0.0)
        iv.mid = kMidIVFallback;
    GlobalCalcIV(iv.ask, in.right, in.amounts, in.times, in.S, in.X, in.T, in.r, in.b, ask, in.model, startVolatility,
                 kIVSteps, false);
    GlobalCalcIV(iv.bid, in.right, in.amounts, in.times, in.S, in.X, in.T, in.r, in.b, bid, in.model, startVolatility,
                 kIVSteps, false);
    return iv;
}

Greeks GreeksAt(const CBaseOptionRecord& record, const ValuationInputs& in, double volatility) {
    Greeks g;
    calcGreeks(record.m_bEuropean, record.m_nonStandard, in.right, in.S, in.r, in.b, in.T, volatility, in.X, in.model,
               in.amounts, in.times, g.vega, g.theta, g.rho, g.delta, g.gamma);
    return g;
}

// The results and the inputs of this valuation, field by field (the inputs record is packed).
void StoreValuation(CBaseOptionRecord& record, const ValuationInputs& in, const ImpliedVolatilities& iv,
                    double volatility, double theo, const Greeks& g) {
    OptionData& data = *record.m_pData;
    data.m_midIV = iv.mid;
    data.m_askIV = iv.ask;
    data.m_bidIV = iv.bid;
    data.m_theo = theo;
    data.m_vega = g.vega;
    data.m_theta = g.theta;
    data.m_rho = g.rho;
    data.m_delta = g.delta;
    data.m_gamma = g.gamma;

    record.m_calcRight = in.right;
    MqnCalcInputs& stored = record.m_calcInputs;
    stored.T = in.T;
    stored.r = in.r;
    stored.b = in.b;
    stored.S = in.S;
    stored.v = volatility;
    stored.X = in.X;
    stored.model = static_cast<std::uint8_t>(in.model);
    stored.midIV = iv.mid;
    stored.divAmount = in.amounts.empty() ? 0.0 : in.amounts.front();
    stored.divTime = in.times.empty() ? 0.0 : in.times.front();
}

// The solver's start: the user's volatility, which is in percent for it, else the previous mid.
double StartVolatility(double userVolatility, double previousMidIV) {
    return userVolatility != 0.0 ? userVolatility / 100.0 : previousMidIV;
}

// The volatility the value and the greeks are taken at: the user's undivided, else the mid.
double VolatilityUsed(double userVolatility, double midIV) {
    return userVolatility != 0.0 ? userVolatility : (midIV != 0.0 ? midIV : kVolatilityFallback);
}

}  // namespace

void calcTheoBlock(CBaseOptionRecord& record, const DateTime& tapeTime) {
    if (!CanValue(record, tapeTime))
        return;
    // The quote as of this start: a later quote is the next revaluation's.
    const OptionQuote quote = record.GetQuote();
    // Our own copy of the moment, with its own seconds cache. The rate and the time to expiry are
    // the group's: computed once here for this option and every option its group's refresh reads.
    GroupMoment moment(tapeTime);
    const ValuationInputs in = ChooseInputs(record, quote, moment);
    // Nothing to price from (an infinite price neither).
    if (!(in.S > 0.0) || !(in.X > 0.0) || !std::isfinite(in.S))
        return;

    // A user volatility that is not a finite number counts as none.
    const double userVolatility = std::isfinite(quote.userIV) ? quote.userIV : 0.0;
    const ImpliedVolatilities iv = SolveImpliedVolatilities(
        in, quote.bid, quote.ask, StartVolatility(userVolatility, record.m_pData->m_midIV));
    const double volatility = VolatilityUsed(userVolatility, iv.mid);
    const double theo = calcTheoPrice(record.m_bEuropean, record.m_nonStandard, in.model, in.right, in.S, in.X, in.T,
                                      in.r, in.b, volatility, in.amounts, in.times);
    StoreValuation(record, in, iv, volatility, theo, GreeksAt(record, in, volatility));
    calcProbability(&record, moment.Now());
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
