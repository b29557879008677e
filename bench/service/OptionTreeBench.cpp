// Option trees of the largest packet through the real service and library over loopback.
//   Three trees: 400 expiries x 1,000 strikes (5.2 MB, 800,000 options each) on one new symbol,
//   the same dates under three roots, one after the other: the time of each (from its first
//   byte sent to the service's log line of a reset request sent behind it), the service's
//   resident memory after each, and how many of its options were registered (the rest the
//   service reports not registered: the library's option-record bound).
//   The first tree sent again (every id known), and its contracts under new ids: their times.
//   A version-3 tree of the largest packet (248 expiries x 1,000 strikes), new and sent again.
//   Other shapes of the largest packet, each on a fresh service: one date in 80 blocks of 5,000
//   strikes; one strike in each of 247,000 expiry blocks, the latest date first.
// The service comes from the build's bin folder; with TQR_BENCH_BEFORE_DIR naming the bin folder
// of another build, each benchmark also runs against that build ("before"), in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "bench/BenchSettings.h"
#include "service/protocol/PacketTypes.h"
#include "tests/e2e/OptionTrees.h"
#include "tests/e2e/QuoteStorm.h"

namespace {

using Clock = std::chrono::steady_clock;

using e2e::TreeBlock;

// The shapes scale down in the smoke run.
const int kExpiries = bench::forSetting(400, 4);
const int kStrikes = bench::forSetting(1000, 10);

struct Service {
    e2e::ServiceProcess process;
    std::unique_ptr<nettest::Client> client;
    std::string failure;

    explicit Service(const std::string& directory) : process(directory) {
        if (!process.waitFor("\n[info]CalcDll was loaded from ")) {
            failure = "the service runs without the library";
            return;
        }
        client = e2e::connectToService();
        if (!client || !client->connected()) failure = "no connection to the service";
    }

    // Seconds from the first byte of the packet to the log line of a request queued behind it
    // (replies wait for the sender's next turn, up to a second).
    double timed(const std::vector<char>& packet) {
        std::size_t from = process.outputSize();
        const auto start = Clock::now();
        client->send(packet);
        client->send(nettest::makePacket(RESET_DATA, 8, 28));
        process.waitForAfter(from, "\n[info]reset data", std::chrono::minutes(5));
        return std::chrono::duration<double>(Clock::now() - start).count();
    }
    double rssMb() { return static_cast<double>(e2e::procStatusKb(process.pid(), "VmRSS")) / 1024.0; }
    // The options the service reported not registered, summed over its log.
    long notRegistered() {
        const std::string out = process.output();
        const std::string line = "options of the tree not registered: ";
        long total = 0;
        for (std::size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1))
            total += std::atol(out.c_str() + at + line.size());
        return total;
    }
};

void BM_ThreeTreesOnTheSameDates(benchmark::State& state, std::string directory) {
    const std::vector<TreeBlock> blocks = e2e::dailyBlocks(kExpiries, kStrikes);
    std::vector<std::vector<char>> trees;
    for (int k = 0; k < 3; ++k) trees.push_back(e2e::treePacket("TREE", "TRE" + std::to_string(k), blocks, 1 + k * 2000000LL));
    const std::vector<char> renamed = e2e::treePacket("TREE", "TRE0", blocks, 8000001);
    for (auto _ : state) {
        Service svc(directory);
        if (!svc.failure.empty()) {
            state.SkipWithError(svc.failure.c_str());
            return;
        }
        state.counters["packet_mb"] = static_cast<double>(trees[0].size()) / 1e6;
        state.counters["rss_start_mb"] = svc.rssMb();
        const double options = static_cast<double>(kExpiries) * kStrikes * 2;
        long missing = 0;
        for (int k = 0; k < 3; ++k) {
            const std::string n = std::to_string(k + 1);
            state.counters["tree" + n + "_s"] = svc.timed(trees[static_cast<std::size_t>(k)]);
            state.counters["tree" + n + "_rss_mb"] = svc.rssMb();
            const long total = svc.notRegistered();
            state.counters["tree" + n + "_registered"] = options - static_cast<double>(total - missing);
            missing = total;
        }
        state.counters["again_s"] = svc.timed(trees[0]);
        state.counters["again_rss_mb"] = svc.rssMb();
        // The first tree's contracts under new ids: each found registered already.
        state.counters["again_new_ids_s"] = svc.timed(renamed);
    }
}

// One tree on a fresh service: its time, the service's memory after it, and then the time of the
// same tree sent again, or how many of its options were not registered.
void oneTreeOnAFreshService(benchmark::State& state, const std::string& directory, const std::vector<char>& packet,
                            bool sendAgain = false) {
    for (auto _ : state) {
        Service svc(directory);
        if (!svc.failure.empty()) {
            state.SkipWithError(svc.failure.c_str());
            return;
        }
        state.counters["packet_mb"] = static_cast<double>(packet.size()) / 1e6;
        state.counters["tree_s"] = svc.timed(packet);
        state.counters["rss_mb"] = svc.rssMb();
        if (sendAgain)
            state.counters["again_s"] = svc.timed(packet);
        else
            state.counters["not_registered"] = static_cast<double>(svc.notRegistered());
    }
}

void BM_Version3Tree(benchmark::State& state, std::string directory) {
    const std::vector<char> packet = e2e::treePacket("TREE", "TRV", e2e::dailyBlocks(bench::forSetting(248, 4), kStrikes), 1, true);
    oneTreeOnAFreshService(state, directory, packet, true);
}

void BM_OneDateInBlocksOf5000(benchmark::State& state, std::string directory) {
    const int count = bench::forSetting(80, 2);
    std::vector<TreeBlock> blocks = e2e::dailyBlocks(1, 0);
    for (int i = 1; i < count; ++i) blocks.push_back(blocks.front());
    for (int i = 0; i < count; ++i)
        for (int s = 0; s < 5000; ++s) blocks[static_cast<std::size_t>(i)].strikes.push_back(1.0f + 0.001f * static_cast<float>(i * 5000 + s));
    const std::vector<char> packet = e2e::treePacket("DATE", "DAT", blocks, 1);
    oneTreeOnAFreshService(state, directory, packet);
}

void BM_OneStrikePerDateLatestFirst(benchmark::State& state, std::string directory) {
    // Years 2030-2255, months 0-11, days 1-127 (most not real dates): 247,000 distinct dates.
    const int count = bench::forSetting(247000, 200);
    std::vector<TreeBlock> blocks;
    for (int i = 0; i < count; ++i) {
        const int day = 127 - i % 127, month = 11 - (i / 127) % 12, year = 2255 - i / (127 * 12);
        blocks.push_back({static_cast<std::uint16_t>(year), static_cast<std::uint8_t>(month),
                          static_cast<std::uint8_t>(day), {100.0f}});
    }
    const std::vector<char> packet = e2e::treePacket("DATES", "DTS", blocks, 1);
    oneTreeOnAFreshService(state, directory, packet);
}

// Each benchmark against this build, and against the build named by TQR_BENCH_BEFORE_DIR.
const bool registered = [] {
    std::vector<std::pair<std::string, std::string>> builds = {{"after", e2e::kBinDir}};
    if (!bench::beforeBinDir().empty()) builds.insert(builds.begin(), {"before", bench::beforeBinDir()});
    for (const auto& build : builds) {
        for (const auto& bm : {std::make_pair("BM_ThreeTreesOnTheSameDates/", &BM_ThreeTreesOnTheSameDates),
                               std::make_pair("BM_Version3Tree/", &BM_Version3Tree),
                               std::make_pair("BM_OneDateInBlocksOf5000/", &BM_OneDateInBlocksOf5000),
                               std::make_pair("BM_OneStrikePerDateLatestFirst/", &BM_OneStrikePerDateLatestFirst)})
            benchmark::RegisterBenchmark((bm.first + build.first).c_str(), bm.second, build.second)
                ->Iterations(1)
                ->Unit(benchmark::kSecond)
                ->UseRealTime();
    }
    return true;
}();

}  // namespace
