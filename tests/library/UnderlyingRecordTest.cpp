/*
 * Checks how an underlying record turns quotes and trades into a calculation price, sorts attached
 * options into expiry groups and strike lists, and passes updates on. Most tests build a record
 * with MakeUnderlying, options with MakeOption, and join them with Attach, which returns the
 * position of the group or -1 on refusal. The test keeps ownership of the options while the record
 * and its groups link to them, so the options must outlive every walk over the lists. Callbacks
 * and the valuation hook are process-wide and write to vectors at namespace level, which the tests
 * read afterwards.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CalcsLibrary/engine/CBaseOptionRecord.h"
#include "CalcsLibrary/engine/CBaseUnderlyingRecord.h"
#include "CalcsLibrary/engine/CGlobalSettings.h"
#include "CalcsLibrary/engine/COptionGroup.h"
#include "CalcsLibrary/engine/ProcessingThread.h"
#include "tests/common/LogCapture.h"
#include "tests/library/EngineTestSupport.h"
#include "tests/library/ValuationSeam.h"

using namespace enginetest;

namespace {

// Creates the option part without attaching an option. A calculation price is kept only when that
// part exists, so the price tests need it.
std::unique_ptr<CBaseUnderlyingRecord> OptionableUnderlying(const char* symbol) {
    auto u = MakeUnderlying(symbol);
    u->UpgradeToOptionableUnderlying();
    return u;
}

// Quote then calculation price, as a quote message stores them.
double AfterQuote(CBaseUnderlyingRecord& u, double bid, double ask) {
    u.SetBidAsk(bid, ask);
    // Kind 2 derives the price from the stored quote and kind 1 from the last trade. The quote
    // must be stored first, since this call takes no prices itself.
    u.UpdateUnderlyingCalcPrice(2);
    return u.GetCalculationPrice();
}

// Walks the list from the head and returns one strike per listed record, so a put paired with a
// listed call does not appear. On the way it checks the backward links: m_pLastRecord is the
// neighbour before, null at the head, and not the end of the list.
std::vector<double> StrikesOf(const COptionGroup& g) {
    std::vector<double> strikes;
    const CBaseOptionRecord* previous = nullptr;
    for (const CBaseOptionRecord* r = g.m_pHead; r; r = r->m_pNextRecord) {
        EXPECT_EQ(r->m_pLastRecord, previous) << "at strike " << r->m_pData->m_strike;
        strikes.push_back(r->m_pData->m_strike);
        previous = r;
    }
    return strikes;
}

}  // namespace

TEST(UnderlyingRecord, PricesAreStoredAndReadTogether) {
    auto u = MakeUnderlying("ABC");
    // Starting from -1 shows that the zeros below are written by the getter.
    double bid = -1, ask = -1, last = -1;
    u->GetNbboPrcices(bid, ask, last);
    EXPECT_EQ(bid, 0.0);
    EXPECT_EQ(ask, 0.0);
    EXPECT_EQ(last, 0.0);
    u->SetBidAsk(10.0, 10.5);
    u->SetLastTradePrice(10.25);
    u->GetNbboPrcices(bid, ask, last);
    EXPECT_EQ(bid, 10.0);
    EXPECT_EQ(ask, 10.5);
    EXPECT_EQ(last, 10.25);
    // Without an option part there is no calculation price.
    u->UpdateUnderlyingCalcPrice(1);
    EXPECT_EQ(u->GetCalculationPrice(), 0.0);
}

TEST(UnderlyingRecord, SymbolIsStoredBoundedAndTerminated) {
    // Of these 26 letters the first 15 are kept.
    auto u = MakeUnderlying("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    EXPECT_STREQ(u->GetSymbol(), "ABCDEFGHIJKLMNO");
    u->SetForeignID(static_cast<int>(-5));
    EXPECT_EQ(u->GetForeignID(), -5);
}

TEST(UnderlyingRecord, QuotesBecomeTheCalculationPriceWhenTightEnough) {
    // Before a calculation price exists the tolerances are five times wider. 10.00/10.40 is then
    // accepted by the ratio test (0.40 / 10.40 below 0.05), not by the spread test (0.40 is not
    // below 0.25); once a price exists neither accepts it.
    auto u = OptionableUnderlying("ABC");
    EXPECT_DOUBLE_EQ(AfterQuote(*u, 10.00, 10.40), 10.20);
    // The narrower limits now apply: 0.40 / 10.40 is 0.038, above a fifth of 0.05, and the spread
    // is not below 0.05 either. A refused quote leaves the earlier price standing and does not
    // reset it.
    EXPECT_DOUBLE_EQ(AfterQuote(*u, 10.00, 10.40), 10.20);  // kept: the same quote no longer passes
    EXPECT_DOUBLE_EQ(AfterQuote(*u, 10.00, 10.04), 10.02);  // spread 0.04 below 0.05

    struct Case {
        const char* name;
        double bid, ask;
        bool accepted;  // before any calculation price
    };
    const Case cases[] = {
        {"spread test alone: 0.20 below 0.25, ratio 0.167 not below 0.05", 1.00, 1.20, true},
        {"ratio test alone: 0.40/10.40 below 0.05, spread 0.40 not below 0.25", 10.00, 10.40, true},
        {"neither: 1.00 wide on 10", 9.00, 10.00, false},
        {"bid equal to ask", 10.00, 10.00, false},
        {"no bid", 0.0, 0.10, false},
        {"crossed", 10.40, 10.00, false},
    };
    for (const Case& c : cases) {
        // Each case needs a new record, because the wide limits end with the first accepted price.
        // On a shared record, the result of a case would depend on the ones before it.
        auto fresh = OptionableUnderlying("XYZ");
        const double price = AfterQuote(*fresh, c.bid, c.ask);
        // An accepted quote gives the midpoint; a refused one leaves the initial 0.
        EXPECT_DOUBLE_EQ(price, c.accepted ? (c.bid + c.ask) / 2 : 0.0) << c.name;
    }

    // A trade at 0 is never a calculation price; any other trade is.
    u->SetLastTradePrice(0.0);
    u->UpdateUnderlyingCalcPrice(1);
    EXPECT_DOUBLE_EQ(u->GetCalculationPrice(), 10.02);
    u->SetLastTradePrice(10.5);
    u->UpdateUnderlyingCalcPrice(1);
    EXPECT_DOUBLE_EQ(u->GetCalculationPrice(), 10.5);
    // The stored quote still has its midpoint at 10.02, so a kind wrongly handled as a quote would
    // show here.
    u->UpdateUnderlyingCalcPrice(3);  // other kinds change nothing
    EXPECT_DOUBLE_EQ(u->GetCalculationPrice(), 10.5);
}

TEST(UnderlyingRecord, GroupsFollowExpiryThenCreationOrder) {
    auto u = MakeUnderlying("ABC");
    std::vector<std::unique_ptr<CBaseOptionRecord>> options;
    // The returned position holds at the moment of attaching. Groups added later at an earlier
    // expiry shift it, which is why the final order is read again below.
    auto add = [&](const char* root, Date expiry) {
        options.push_back(MakeOption(root, expiry, 100.0, 'c'));
        return Attach(*u, *options.back());
    };
    EXPECT_EQ(add("ABC", Date(2024, 3, 15)), 0);
    EXPECT_EQ(add("ABC", Date(2024, 1, 19)), 0);  // January goes first
    // Root and expiry together make a group, so the same date under another root gets its own.
    EXPECT_EQ(add("ABD", Date(2024, 3, 15)), 2);  // second root of that date: after the first
    EXPECT_EQ(add("ABC", Date(2025, 1, 17)), 3);
    EXPECT_EQ(add("ABC", Date(2023, 12, 15)), 0);
    // The list at this point is December 2023, January 2024, the two of 15 March and January 2025,
    // so 8 March lands at index 2.
    EXPECT_EQ(add("ABC", Date(2024, 3, 8)), 2);

    std::vector<std::string> order;
    const auto groups = u->GetGroups();
    for (std::size_t i = 0; i < groups.size(); ++i) {
        EXPECT_EQ(u->GroupPosition(*groups[i]), static_cast<int>(i));
        EXPECT_EQ(groups[i]->m_pUnderlying, u.get());
        // A group is identified here through its first option, whose data holds the root and the
        // expiry.
        const OptionData& head = *groups[i]->m_pHead->m_pData;
        char text[32];
        std::snprintf(text, sizeof text, "%s %04d-%02d-%02d", head.m_root, head.m_expiry.m_year, head.m_expiry.m_month,
                      head.m_expiry.m_day);
        order.push_back(text);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"ABC 2023-12-15", "ABC 2024-01-19", "ABC 2024-03-08", "ABC 2024-03-15",
                                               "ABD 2024-03-15", "ABC 2025-01-17"}));
    for (const auto& o : options)
        EXPECT_EQ(o->m_pUnderlyingRecord, u.get());
}

TEST(UnderlyingRecord, StrikeListsKeepStrikeOrderAndPairCallsWithPuts) {
    auto u = MakeUnderlying("ABC");
    const Date expiry(2024, 3, 15);
    std::vector<std::unique_ptr<CBaseOptionRecord>> options;
    auto add = [&](double strike, char right) {
        options.push_back(MakeOption("ABC", expiry, strike, right));
        return Attach(*u, *options.back());
    };
    // The strikes arrive out of order and go into one group, hence position 0 each time.
    for (double strike : {60.0, 40.0, 50.0, 45.0, 70.0})
        ASSERT_EQ(add(strike, 'c'), 0);
    // With no call at 55 yet, the put itself is listed.
    ASSERT_EQ(add(55.0, 'p'), 0);
    const auto group = u->GetGroups().at(0);
    EXPECT_EQ(StrikesOf(*group), (std::vector<double>{40, 45, 50, 55, 60, 70}));

    // A put at the strike of a listed call hangs off it.
    ASSERT_EQ(add(50.0, 'p'), 0);
    CBaseOptionRecord* put50 = options.back().get();
    // A call at the strike of a listed put takes its place in the list.
    ASSERT_EQ(add(55.0, 'c'), 0);
    CBaseOptionRecord* call55 = options.back().get();
    EXPECT_EQ(StrikesOf(*group), (std::vector<double>{40, 45, 50, 55, 60, 70}));
    // The options are stored in the order of adding: index 2 is the call at 50 and index 5 the put
    // at 55.
    CBaseOptionRecord* put55 = options[5].get();
    EXPECT_EQ(call55->m_pPairedRecord, put55);
    EXPECT_EQ(put55->m_pPairedRecord, call55);
    // Once the call has taken its place, the put has no neighbours left and is reached through its
    // pair. Stale links here would lead a walk back into the list.
    EXPECT_EQ(put55->m_pNextRecord, nullptr);
    EXPECT_EQ(put55->m_pLastRecord, nullptr);
    EXPECT_EQ(put50->m_pPairedRecord, options[2].get());
    for (const auto& o : options)
        EXPECT_EQ(o->m_pOptionGroup, group);

    // One call and one put per strike.
    EXPECT_EQ(add(50.0, 'c'), -1);
    EXPECT_EQ(add(50.0, 'p'), -1);
    // Strike 40 has a call and no put, so this is refused for the repeated right and not because
    // the pair is full.
    EXPECT_EQ(add(40.0, 'c'), -1);
    // A refused option must not point to a group that does not list it.
    EXPECT_EQ(options.back()->m_pOptionGroup, nullptr);
    EXPECT_EQ(StrikesOf(*group), (std::vector<double>{40, 45, 50, 55, 60, 70}));
}

namespace {

// A strike list as the walk from the head builds it, one step at a time: equal strikes pair (the
// call listed), an option goes before the first higher strike, and a walk of more than 1,001
// steps fails.
struct WalkedList {
    // One entry for each strike; call tells which right is listed, and paired whether the other
    // one hangs off it.
    struct Listed {
        double strike;
        bool call;
        bool paired;
    };
    std::vector<Listed> listed;

    // Returns whether the option is accepted. A refusal leaves the list as it was.
    bool Take(double strike, bool call) {
        std::size_t at = 0;
        for (std::size_t steps = 0; at < listed.size() && !(listed[at].strike > strike);) {
            // Strikes are doubles, so closeness counts as equality.
            if (std::fabs(listed[at].strike - strike) < 1e-6) {
                if (listed[at].paired || listed[at].call == call) return false;
                // Whichever right came first, the entry becomes a listed call with its put.
                listed[at] = Listed{listed[at].strike, true, true};
                return true;
            }
            // Reaching the last entry means every strike is lower, so the option goes to the end
            // without a further step.
            if (at + 1 == listed.size()) {
                at = listed.size();
                break;
            }
            ++at;
            // Appending to a list of n entries takes n - 1 steps. With 1,002 entries that is 1,001
            // and still passes; with 1,003 it fails, so an ascending series stops growing there.
            if (++steps > 1001) return false;
        }
        listed.insert(listed.begin() + static_cast<std::ptrdiff_t>(at), Listed{strike, call, false});
        return true;
    }
};

}  // namespace

TEST(UnderlyingRecord, StrikeListsTakeWhatTheWalkFromTheHeadTakesWithinItsStepLimit) {
    // Ascending past the limit (the walk then fails at the top, not below it), descending far
    // past it, pairs, and a scatter of both rights in between.
    std::vector<std::pair<double, char>> order;
    // Calls from 1000 up to 2002 are taken and the remaining 97 are refused by the step limit.
    for (int i = 0; i < 1100; ++i) order.emplace_back(1000.0 + i, 'c');
    // The put at 2001 is the last to pair, after exactly 1,001 steps; the next one, at 2008, lies
    // out of reach.
    for (int i = 0; i < 1100; i += 7) order.emplace_back(1000.0 + i, 'p');
    order.emplace_back(1500.5, 'p');
    order.emplace_back(2500.0, 'c');
    // Every strike is below the head, so it is inserted without a step, however long the list has
    // grown.
    for (int i = 0; i < 1500; ++i) order.emplace_back(999.0 - 0.5 * i, i % 3 ? 'c' : 'p');
    std::uint32_t seed = 12345;
    for (int i = 0; i < 3000; ++i) {
        // The fixed seed and the unsigned wrap-around give the same sequence on every run.
        // Multiplier and increment are odd, so the lowest bit flips each time and puts and calls
        // alternate.
        seed = seed * 1664525u + 1013904223u;
        // This yields strikes from 200.00 to 2199.99 in cents, so some fall within reach of the
        // head and others beyond the limit.
        order.emplace_back(200.0 + (seed >> 8) % 200000 / 100.0, (seed & 1) ? 'c' : 'p');
    }

    auto u = MakeUnderlying("ABC");
    std::vector<std::unique_ptr<CBaseOptionRecord>> options;
    WalkedList reference;
    for (const auto& [strike, right] : order) {
        const bool expected = reference.Take(strike, right == 'c');
        options.push_back(MakeOption("ABC", Date(2024, 3, 15), strike, right));
        // Stops at the first disagreement, since the two lists would differ from there on and
        // later failures would say nothing new.
        ASSERT_EQ(Attach(*u, *options.back()) >= 0, expected) << strike << " " << right;
    }
    const auto group = u->GetGroups().at(0);
    std::vector<double> strikes;
    for (const auto& l : reference.listed) strikes.push_back(l.strike);
    EXPECT_EQ(StrikesOf(*group), strikes);
    std::size_t at = 0;
    // The walk runs in step with the reference list, and the bound on at keeps it inside that list
    // if the lengths differ.
    for (const CBaseOptionRecord* r = group->m_pHead; r && at < strikes.size(); r = r->m_pNextRecord, ++at) {
        EXPECT_EQ(r->m_pPairedRecord != nullptr, reference.listed[at].paired) << r->m_pData->m_strike;
        EXPECT_EQ(r->IsCall(), reference.listed[at].call) << r->m_pData->m_strike;
    }
}

TEST(UnderlyingRecord, PutThenCallAtOneStrikeListsTheCall) {
    auto u = MakeUnderlying("ABC");
    auto put = MakeOption("ABC", Date(2024, 3, 15), 50.0, 'p');
    auto call = MakeOption("ABC", Date(2024, 3, 15), 50.0, 'c');
    ASSERT_EQ(Attach(*u, *put), 0);
    ASSERT_EQ(Attach(*u, *call), 0);
    const auto group = u->GetGroups().at(0);
    // The put was the head, so replacing it has to move the head pointer as well as the links.
    EXPECT_EQ(group->m_pHead, call.get());
    EXPECT_EQ(call->m_pPairedRecord, put.get());
    EXPECT_EQ(put->m_pPairedRecord, call.get());
    // The last argument is 1 for a put and 0 for a call. The put is found although it is no longer
    // in the list itself.
    EXPECT_EQ(u->GetOptionRecordByRootExpiryStrikeType("ABC", Date(2024, 3, 15), 50.0, 1), put.get());
    EXPECT_EQ(u->GetOptionRecordByRootExpiryStrikeType("ABC", Date(2024, 3, 15), 50.0, 0), call.get());
    // The three misses change one key at a time: strike, root, expiry.
    EXPECT_EQ(u->GetOptionRecordByRootExpiryStrikeType("ABC", Date(2024, 3, 15), 50.5, 0), nullptr);
    EXPECT_EQ(u->GetOptionRecordByRootExpiryStrikeType("ABD", Date(2024, 3, 15), 50.0, 0), nullptr);
    EXPECT_EQ(u->GetOptionRecordByRootExpiryStrikeType("ABC", Date(2024, 3, 22), 50.0, 0), nullptr);
}

TEST(UnderlyingRecord, AZeroStrikeIsRefusedWithItsLine) {
    // The capture must exist before the option is attached, or the line would not be collected.
    Logging::Capture log;
    auto u = MakeUnderlying("ABC");
    auto option = MakeOption("ABC", Date(2024, 3, 15), 0.0, 'c');
    EXPECT_EQ(Attach(*u, *option), -1);
    EXPECT_EQ(log.entries(), (std::vector<std::string>{"if( pOptionRecord->m_pData->m_strike < EPS )\n"}));
    EXPECT_TRUE(u->HasOptionPart());  // attaching gave the underlying its option part first
    EXPECT_TRUE(u->GetGroups().empty());
}

TEST(UnderlyingRecord, OnlyAGroupsFirstOptionLeavesADividendLoadPending) {
    auto u = MakeUnderlying("ABC");
    auto first = MakeOption("ABC", Date(2024, 3, 15), 50.0, 'c');
    auto second = MakeOption("ABC", Date(2024, 3, 15), 50.0, 'p');
    ASSERT_EQ(Attach(*u, *first), 0);
    EXPECT_FALSE(first->m_pOptionGroup->m_bDividendsPending);  // no dividend callback
    // The callback reports no dividends, so a finished load gives a total of 0, distinct from the
    // -1 of a group never loaded.
    u->pfDiviCallback = [](const char*, const MqnSimpleDate&, const MqnSimpleDate&, MqnDividendData*, int) { return 0; };
    auto other = MakeOption("ABC", Date(2024, 4, 19), 50.0, 'c');
    ASSERT_EQ(Attach(*u, *other), 1);
    EXPECT_TRUE(other->m_pOptionGroup->m_bDividendsPending);
    // This option joins the existing first group. The callback is present by now, yet only the
    // creation of a group marks a load as pending.
    ASSERT_EQ(Attach(*u, *second), 0);
    EXPECT_FALSE(first->m_pOptionGroup->m_bDividendsPending);
    u->LoadPendingDividends();
    EXPECT_FALSE(other->m_pOptionGroup->m_bDividendsPending);
    EXPECT_EQ(other->m_pOptionGroup->GetDividendTotal(), 0.0);  // loaded: no dividends
    EXPECT_EQ(first->m_pOptionGroup->GetDividendTotal(), -1.0);  // never loaded
}

namespace {
std::vector<std::pair<int, long long>> g_notified;  // kind, foreign id
std::vector<MqnFullCalcMessage> g_messages;
void Notify(const MqnFullCalcMessage* m, int kind, int, long long fid) {
    g_notified.emplace_back(kind, fid);
    // Copied, so that the test can compare the content after the callback has returned.
    g_messages.push_back(*m);
}
std::vector<long long> g_valued;
// Stands in for the valuation and records the foreign id, which makes the order of the calls
// visible.
void RecordValuation(CBaseOptionRecord& record, const DateTime&) { g_valued.push_back(record.GetForeignID()); }
}  // namespace

TEST(UnderlyingRecord, UpdateNotifiesOnlyWithExpiryGroups) {
    Logging::Capture log;
    CGlobalSettings::pfUnderlyingPostProcess = UnderlyingPostProcess;
    g_ClientCallback = Notify;
    auto u = MakeUnderlying("ABC");
    u->SetForeignID(static_cast<int>(31));
    u->Update(0);
    u->UpgradeToOptionableUnderlying();
    // Having the option part is not enough: without a group the update is again skipped and
    // logged.
    u->Update(0);
    EXPECT_EQ(log.entries(), (std::vector<std::string>{"underlying update skipped ABC\n",
                                                       "underlying update skipped ABC\n"}));
    EXPECT_TRUE(g_notified.empty());

    auto option = MakeOption("ABC", Date(2024, 3, 15), 50.0, 'c');
    ASSERT_EQ(Attach(*u, *option), 0);
    u->Update(0);
    ASSERT_EQ(g_notified.size(), 1u);
    // The notification for an underlying has kind 11 and carries the foreign id set above.
    EXPECT_EQ(g_notified[0], std::make_pair(11, 31LL));
    const MqnFullCalcMessage zero = {};
    EXPECT_EQ(std::memcmp(&g_messages[0], &zero, sizeof zero), 0);
}

TEST(UnderlyingRecord, UpdateOptionsByRootRevaluesEveryOptionOfTheRoot) {
    testaid::g_valuation = RecordValuation;
    auto u = MakeUnderlying("ABC");
    std::vector<std::unique_ptr<CBaseOptionRecord>> options;
    long long id = 1;
    for (const char* root : {"ABC", "ABC1"})
        for (double strike : {40.0, 50.0})
            for (char right : {'c', 'p'}) {
                // Ids run in the order of adding: 1 to 4 belong to ABC and 5 to 8 to ABC1, in each
                // case call before put at 40 and then at 50.
                options.push_back(MakeOption(root, Date(2024, 3, 15), strike, right));
                options.back()->SetForeignID(id++);
                ASSERT_GE(Attach(*u, *options.back()), 0);
            }
    u->UpdateOptionsByRoot("ABC1");
    EXPECT_EQ(g_valued, (std::vector<long long>{5, 6, 7, 8}));  // listed call, then its put, up the strikes
    // The hook is global, so later tests need the library's own valuation put back.
    testaid::g_valuation = testaid::LibraryValuation;
}

TEST(UnderlyingRecord, RefreshDividendsNeedsTheOptionPart) {
    Logging::Capture log;
    auto u = MakeUnderlying("ABC");
    // Nothing was attached or upgraded, so the call must return with a warning instead of reaching
    // for the option part.
    u->RefreshDividends();
    EXPECT_EQ(log.entries(), (std::vector<std::string>{"\n[warning]RefreshDividends skipped, m_pOptionData is NULL"}));
}
