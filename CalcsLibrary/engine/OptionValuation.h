#pragma once
// Revaluation of one option: the valuation of a record at a moment, the carry rule and the
// probability of the record's last valuation. The models it prices with and their rule are the
// pricing's (CalcsLibrary/pricing/ModelDispatch.h).

class CBaseOptionRecord;
struct DateTime;

// The valuation at the moment now: checks, the rate, the group's implied carry, years to expiry,
// the choice of price, model and carry, three implied volatilities, value, greeks, the inputs
// used and the probability, into the record. Stops early (results untouched) at a moment or an
// expiry that is no real date, a strike or a price not above 0. Runs with the record lock held
// exclusively and the underlying's lock held shared; takes the group's lock exclusively for its
// at-the-money refresh.
void calcTheoBlock(CBaseOptionRecord& record, const DateTime& now);

// The carry of a revaluation: the group's implied carry b0, or the rate when b0 is not finite,
// when a European option's underlying does not use user rates, or when an American b0 is above r.
double ChooseCarryByRule(bool european, bool userRates, double b0, double r);

// The probability of the record's last valuation at the moment now (0 from 16:00 on), into
// its data block.
void calcProbability(CBaseOptionRecord* record, const DateTime& now);
