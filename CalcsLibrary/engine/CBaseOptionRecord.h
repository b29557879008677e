#pragma once
// One registered option: its contract, latest quote and user volatility, its place in its expiry
// group's strike list, the option of the other right at its strike, and the results and inputs
// of its last valuation.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include <boost/shared_ptr.hpp>

#include "CalcsLibrary/base/Containers.h"
#include "CalcsLibrary/base/mqnTypes.h"
#include "CalcsLibrary/engine/IRecord.h"
#include "CalcsLibrary/marketdata/DateTime.h"

class COptionGroup;
class CBaseUnderlyingRecord;
class CBaseOptionRecord;

// The record's data block, zeroed at construction.
struct OptionData {
    static constexpr std::size_t kSymbolSize = 16;  // NUL-terminated, at most 15 characters
    static constexpr std::size_t kRootSize = 6;     // NUL-terminated, at most 5 characters

    // The latest quote: bid, ask, user volatility and underlying calculation price, written and
    // read as one by SetQuote and GetQuote only (the record's quote version), from any thread;
    // atomics, since a reader may load them while the writer stores.
    std::atomic<double> m_bid{0.0};
    std::atomic<double> m_ask{0.0};
    // Results of the last valuation; under the record lock.
    double m_bidIV = 0.0;
    double m_askIV = 0.0;
    double m_midIV = 0.0;
    std::atomic<double> m_userIV{0.0};  // from the user-IV callback at the latest quote, 0 = none
    double m_theo = 0.0;
    double m_delta = 0.0;
    double m_gamma = 0.0;
    double m_theta = 0.0;
    double m_vega = 0.0;
    double m_rho = 0.0;
    // The contract: filled at registration, before the record is posted anywhere; read-only after.
    double m_strike = 0.0;  // identifier's value / 1000
    Date m_expiry;
    char m_underlyingSymbol[kSymbolSize] = {};
    char m_root[kRootSize] = {};
    char m_right = 0;  // 'c' or 'p'
    // The underlying's calculation price, copied at each quote (part of the quote).
    std::atomic<double> m_underlyingCalcPrice{0.0};
    double m_probability = 0.0;  // percent; record lock
};

// The interest rate and the years to expiry at one moment, each computed once on first use and
// reused for every option that asks with the same inputs (underlying symbol and rate month; expiry
// moment). All options of one group share them, so a revaluation and its group's at-the-money
// refresh read the yield curve and compute the time to expiry once.
class GroupMoment {
public:
    // Fills the moment's own seconds cache when it is a real date-time.
    explicit GroupMoment(const DateTime& now);
    const DateTime& Now() const { return m_now; }
    double Rate(const CBaseOptionRecord& option);   // GetActiveInterestRate
    double Years(const CBaseOptionRecord& option);  // GetWeightedTimeToExpiration at the moment
    // exp(years * rate), the growth of the carry of a strike over the years left.
    double Growth(double years, double rate);

private:
    DateTime m_now;
    bool m_hasRate = false;
    Date m_rateMonth;
    char m_rateSymbol[OptionData::kSymbolSize] = {};
    double m_rate = 0.0;
    bool m_hasYears = false;
    DateTime m_expiry;
    double m_years = 0.0;
    bool m_hasGrowth = false;
    double m_growthYears = 0.0, m_growthRate = 0.0, m_growth = 0.0;
};

// One quote of an option, all four values from one write: what a revaluation prices (the latest
// quote when it starts) and what every other reader of a quote takes, so that no reader pairs the
// bid of one quote with the ask of another.
struct OptionQuote {
    double bid = 0.0;
    double ask = 0.0;
    double userIV = 0.0;
    double underlyingCalcPrice = 0.0;
    double Mid() const { return (bid + ask) / 2.0; }
};

// The quotes of a call and of its paired put (zero when it has none), each read whole.
struct StrikeQuotes {
    OptionQuote call;
    OptionQuote put;
};

class CBaseOptionRecord : public IRecord {
public:
    // Every option record; the index is its record index. The slots of records not yet published
    // and of destroyed records are null.
    static CAllocator<CBaseOptionRecord*> s_OptionContainer;
    // Option foreign id to record index of published records; written under its exclusive lock
    // by Publish and SetForeignID.
    static CThreadSafeLockingMap<long long, int> s_mapForeignToRecordIds;

    // Zeroed, foreign id -1; takes the next slot of s_OptionContainer (its record index) and
    // leaves it empty: nobody finds the record before Publish.
    CBaseOptionRecord();
    // Empties its slot and releases its group.
    ~CBaseOptionRecord() override;

    // Stores the id; a published record also maps it to its index (replacing an earlier mapping
    // of the id). -1 logs "wrong foreign id for option " with the record index and maps nothing.
    void SetForeignID(long long id) override;
    // Makes the record reachable once it is filled and attached: its slot holds it and its
    // foreign id (unless -1) maps to its index. Control thread, once per record; whatever was
    // written to the record before is seen by everyone who finds it.
    void Publish();
    // Gives the foreign id its entry of the foreign-id map ahead of Publish, which then allocates
    // nothing; an id new to the map maps to no record (-1) until then. Returns whether it added
    // the entry, which ForgetForeignId removes again (the record is not published after all).
    bool PrepareForeignId();
    void ForgetForeignId(bool added);
    // Option records alive now (constructed, not yet destroyed), published or not.
    static std::size_t LiveRecords() { return s_liveRecords.load(); }
    int GetSecurityType() const override { return 1; }
    // The revaluation: takes the record's next ticket and waits until the result of the previous
    // one was delivered (holding no library lock); then, when the option has a group and an
    // underlying, copies the clock, runs calcTheoBlock under the record lock (exclusive) and the
    // underlying's lock (shared) and takes the result in that hold. After releasing both it calls
    // CGlobalSettings::pfOptionPostProcess with that result and passes the turn on (also when
    // anything throws or nothing is set). So the results of one option leave in the order of its
    // revaluations, whichever threads run them, and no later revaluation of the option changes its
    // inputs before the result callback returned: inside it they are the inputs of its own result.
    // The caller holds none of these locks.
    void Update(int) override;

    static int GetRecordIdByForeignId(long long id);  // the mapped record index or -1
    // The live record of an index or of a foreign id; null when none.
    static CBaseOptionRecord* GetRecordByIndex(long long index);
    static CBaseOptionRecord* GetRecordByForeignId(long long id);
    int GetOptionId() const { return m_recordIndex; }

    // Fills the contract fields (registration, before the record is attached): the root is read
    // up to 5 characters and the symbol up to 15, both stored NUL-terminated.
    void SetContract(const char* root, const char* underlyingSymbol, int nonStandard, const Date& expiry,
                     double strike, char right);
    bool IsCall() const { return m_pData->m_right == 'c'; }

    // The expiry moment of the option and its rates read the group's expiry moment and the
    // underlying's symbol: callers hold the underlying's lock shared or run on the control thread.
    //
    // Years from now to the expiry moment (the group's when set, else the expiry date at 16:00);
    // 0 when now is at or past it, or when now or the expiry is not a real date-time.
    double GetWeightedTimeToExpiration(DateTime now) const;
    // The same without the test for a passed expiry (negative once passed); 0 for unreal dates.
    double GetCalendarTimeToExpiration(DateTime now) const;
    // The underlying's interest and stock rates for the month of the expiry; a failing look-up is
    // logged and gives 0.
    double GetActiveInterestRate() const;
    double GetActiveStockRate() const;
    // On a call paired with its put: the implied stock price forward - carryAmount, or 0 (with
    // forward and carryAmount 0) when a quote or the pair is missing or the forward is not positive.
    // Without quotes given, reads both records' quotes whole (GetStrikeQuotes), without their locks.
    double CalculateImpliedStockPrice(const DateTime& now, double& forward, double& carryAmount) const;
    double CalculateImpliedStockPrice(GroupMoment& moment, double& forward, double& carryAmount) const;
    double CalculateImpliedStockPrice(const StrikeQuotes& quotes, GroupMoment& moment, double& forward,
                                      double& carryAmount) const;
    // On a call: whether the strike's two quotes are tight enough to imply prices from.
    bool IsGoodStrike(double fallbackPrice, const DateTime& now) const;
    bool IsGoodStrike(double fallbackPrice, GroupMoment& moment) const;
    bool IsGoodStrike(const StrikeQuotes& quotes, double fallbackPrice, GroupMoment& moment) const;
    // On a call: its own quote and its paired put's.
    StrikeQuotes GetStrikeQuotes() const;

    // The result of the last valuation as the result callback carries it; record lock held.
    void GetCalcMessage(MqnFullCalcMessage& message) const;

    // The quote writer (control thread): bid, ask and user volatility, and the underlying's
    // calculation price when given (else the previous one stays). Waits for no reader and for no
    // revaluation; one writer at a time.
    void SetQuote(double bid, double ask, double userIV, const double* underlyingCalcPrice);
    // The latest quote, all four values from one write; the only reader of the quote fields. Takes
    // no lock and writes nothing: it reads again when a write came in between. Inline: the
    // at-the-money walk reads two quotes for every strike of its group.
    OptionQuote GetQuote() const {
        OptionQuote quote;
        for (unsigned tries = 0;; ++tries) {
            const std::uint32_t before = m_quoteVersion.load(std::memory_order_seq_cst);
            if ((before & 1u) == 0u) {
                quote.bid = m_data.m_bid.load(std::memory_order_relaxed);
                quote.ask = m_data.m_ask.load(std::memory_order_relaxed);
                quote.userIV = m_data.m_userIV.load(std::memory_order_relaxed);
                quote.underlyingCalcPrice = m_data.m_underlyingCalcPrice.load(std::memory_order_relaxed);
                // The loads above are done before the version is looked at again.
                std::atomic_thread_fence(std::memory_order_acquire);
                if (m_quoteVersion.load(std::memory_order_relaxed) == before)
                    return quote;
            }
            WaitForQuoteWrite(tries);
        }
    }

    // ---- the valuation ----
    // The valuation at the given moment (calcTheoBlock of the option valuation). Runs with the
    // record lock held exclusively and the underlying's lock held shared (Update takes them).
    // Defined alone in CBaseOptionRecordValuation.cpp: a test executable that defines it itself
    // links its own in place of it (the archive's copy is then never linked in), so that tests
    // give revaluations a valuation of their own at no cost to the library.
    void calcTheoBlock(const DateTime& now);
    // The model number by the model rule; reads the group's dividend count and first amount with
    // COptionGroup::GetModelDividendInfo, which is safe inside and outside the group's exclusive
    // hold of its at-the-money refresh. The pointer is not used.
    int ChooseCalculationModel(char right, double S, double X, double T, double carry, double rate,
                               int* unused) const;

    // ---- fields ---- (ordered so that no padding falls between them)
    int m_recordIndex = -1;
    int m_nonStandard = 0;  // the registration's non-standard flag
    // The strike list and the group: changed only with the underlying's lock held exclusively
    // (attaching), read with it shared (revaluations, look-ups) or on the control thread.
    boost::shared_ptr<COptionGroup> m_pOptionGroup;
    CBaseOptionRecord* m_pNextRecord = nullptr;    // next higher strike of the group's list
    CBaseOptionRecord* m_pLastRecord = nullptr;    // next lower strike
    CBaseOptionRecord* m_pPairedRecord = nullptr;  // the other right at this strike
    CBaseUnderlyingRecord* m_pUnderlyingRecord = nullptr;  // not owned; set when attached
    // Inputs of the last valuation (v is the volatility used) and its right; record lock.
    MqnCalcInputs m_calcInputs = {};
    char m_calcRight = 0;
    // Registration only (before the record is posted): "^" underlyings and the expiry-type answer.
    bool m_bEuropean = false;
    OptionData* m_pData;

    // The embedded data block itself (what m_pData points at), read without loading the pointer:
    // the group's at-the-money walk reads it for every strike at every revaluation.
    const OptionData& Data() const { return m_data; }

    // The expiry moment: the group's when set, else the expiry date at 16:00:00.000.
    DateTime GetExpiryMoment() const;
    // The month whose rates apply: the group's expiry date when set, else the option's.
    Date GetRateMonth() const;

private:
    static std::atomic<std::size_t> s_liveRecords;
    // The order of revaluations and results: the next ticket, taken as a revaluation starts, and
    // the ticket whose revaluation may run now (advanced after each delivery).
    std::atomic<std::uint64_t> m_nextResult{0};
    std::atomic<std::uint64_t> m_deliveredResults{0};
    class ResultTurn;  // waits for a ticket's turn, passes it on when destroyed

    // The quote's version, which makes the four quote fields of the data block one write: odd
    // while a write is under way, raised by two with each write.
    std::atomic<std::uint32_t> m_quoteVersion{0};
    // A pause of a reader or writer that met a write under way (the tries so far).
    static void WaitForQuoteWrite(unsigned tries);

    OptionData m_data;
    bool m_bPublished = false;  // control thread only
};
