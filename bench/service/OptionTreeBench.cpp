// Option trees of the largest packet through the real service and library over loopback.
//   Three trees: 400 expiries x 1,000 strikes (5.2 MB, 800,000 options each) on one new symbol,
//   the same dates under three roots, one after the other: the time of each (from its first
//   byte sent to the service's log line of a reset request sent behind it), the service's
//   resident memory after each, and the options the service reported not registered (the
//   library's option-record bound).
//   The first tree sent again (every id known): its time.
//   Other shapes of the largest packet, each on a fresh service: one date in 80 blocks of 5,000
//   strikes; one strike in each of 247,000 expiry blocks, the latest date first.
// The service comes from the build's bin folder; with TQR_BENCH_BEFORE_DIR naming the bin folder
// of another build, each benchmark also runs against that build ("before"), in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "bench/BenchSettings.h"
#include "service/protocol/PacketTypes.h"
#include "tests/e2e/QuoteStorm.h"

namespace {

using Clock = std::chrono::steady_clock;

// One expiry block: a date (month 0-based, as on the wire) and its strikes.
struct Block {
    std::uint16_t year;
    std::uint8_t month, day;
    std::vector<float> strikes;
};

// BUILD_OPTION_TREE (version 2): ids from firstId, each strike's call then its put.
std::vector<char> tree(const std::string& symbol, const std::string& root, const std::vector<Block>& blocks,
                       long long firstId) {
    packets_test::Bytes b;
    b.f64(e2e::nowMs()).str(symbol).str(root).i32(static_cast<std::int32_t>(blocks.size()));
    long long id = firstId;
    for (const Block& block : blocks) {
        b.u16(block.year).u8(block.month).u8(block.day).i32(static_cast<std::int32_t>(block.strikes.size()));
        for (float strike : block.strikes) {
            b.i32(static_cast<std::int32_t>(id)).i32(static_cast<std::int32_t>(id + 1)).f32(strike).u8(0);
            id += 2;
        }
    }
    return e2e::packet(279, b);
}

std::vector<float> strikes(int count) {
    std::vector<float> out;
    for (int s = 0; s < count; ++s) out.push_back(10.0f + 0.5f * static_cast<float>(s));
    return out;
}

// Consecutive local dates from tomorrow.
std::vector<Block> dailyBlocks(int count, int strikesEach) {
    std::vector<Block> blocks;
    const std::time_t now = std::time(nullptr);
    for (int e = 0; e < count; ++e) {
        const std::time_t at = now + static_cast<std::time_t>(e + 1) * 86400;
        std::tm local{};
        localtime_r(&at, &local);
        blocks.push_back({static_cast<std::uint16_t>(local.tm_year + 1900), static_cast<std::uint8_t>(local.tm_mon),
                          static_cast<std::uint8_t>(local.tm_mday), strikes(strikesEach)});
    }
    return blocks;
}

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
        const std::string marker = "\n[info]reset data";
        std::size_t from = process.outputSize();
        const auto start = Clock::now();
        client->send(packet);
        client->send(nettest::makePacket(RESET_DATA, 8, 28));
        testaid::eventually(
            [&] {
                const std::string fresh = process.outputFrom(from);
                if (fresh.find(marker) != std::string::npos) return true;
                // Only the tail may hold the start of the marker.
                from += fresh.size() >= marker.size() ? fresh.size() - marker.size() : 0;
                return false;
            },
            std::chrono::minutes(5), std::chrono::milliseconds(2));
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
    const std::vector<Block> blocks = dailyBlocks(kExpiries, kStrikes);
    std::vector<std::vector<char>> trees;
    for (int k = 0; k < 3; ++k) trees.push_back(tree("TREE", "TRE" + std::to_string(k), blocks, 1 + k * 2000000LL));
    for (auto _ : state) {
        Service svc(directory);
        if (!svc.failure.empty()) {
            state.SkipWithError(svc.failure.c_str());
            return;
        }
        state.counters["packet_mb"] = static_cast<double>(trees[0].size()) / 1e6;
        state.counters["rss_start_mb"] = svc.rssMb();
        for (int k = 0; k < 3; ++k) {
            const std::string n = std::to_string(k + 1);
            state.counters["tree" + n + "_s"] = svc.timed(trees[static_cast<std::size_t>(k)]);
            state.counters["tree" + n + "_rss_mb"] = svc.rssMb();
            state.counters["tree" + n + "_not_registered_total"] = static_cast<double>(svc.notRegistered());
        }
        state.counters["again_s"] = svc.timed(trees[0]);
        state.counters["again_rss_mb"] = svc.rssMb();
    }
}

void BM_OneDateInBlocksOf5000(benchmark::State& state, std::string directory) {
    const int count = bench::forSetting(80, 2);
    std::vector<Block> blocks = dailyBlocks(1, 0);
    for (int i = 1; i < count; ++i) blocks.push_back(blocks.front());
    for (int i = 0; i < count; ++i)
        for (int s = 0; s < 5000; ++s) blocks[static_cast<std::size_t>(i)].strikes.push_back(1.0f + 0.001f * static_cast<float>(i * 5000 + s));
    const std::vector<char> packet = tree("DATE", "DAT", blocks, 1);
    for (auto _ : state) {
        Service svc(directory);
        if (!svc.failure.empty()) {
            state.SkipWithError(svc.failure.c_str());
            return;
        }
        state.counters["packet_mb"] = static_cast<double>(packet.size()) / 1e6;
        state.counters["tree_s"] = svc.timed(packet);
        state.counters["rss_mb"] = svc.rssMb();
        state.counters["not_registered"] = static_cast<double>(svc.notRegistered());
    }
}

void BM_OneStrikePerDateLatestFirst(benchmark::State& state, std::string directory) {
    // Years 2030-2255, months 0-11, days 1-127 (most not real dates): 247,000 distinct dates.
    const int count = bench::forSetting(247000, 200);
    std::vector<Block> blocks;
    for (int i = 0; i < count; ++i) {
        const int day = 127 - i % 127, month = 11 - (i / 127) % 12, year = 2255 - i / (127 * 12);
        blocks.push_back({static_cast<std::uint16_t>(year), static_cast<std::uint8_t>(month),
                          static_cast<std::uint8_t>(day), {100.0f}});
    }
    const std::vector<char> packet = tree("DATES", "DTS", blocks, 1);
    for (auto _ : state) {
        Service svc(directory);
        if (!svc.failure.empty()) {
            state.SkipWithError(svc.failure.c_str());
            return;
        }
        state.counters["packet_mb"] = static_cast<double>(packet.size()) / 1e6;
        state.counters["tree_s"] = svc.timed(packet);
        state.counters["rss_mb"] = svc.rssMb();
        state.counters["not_registered"] = static_cast<double>(svc.notRegistered());
    }
}

// Each benchmark against this build, and against the build named by TQR_BENCH_BEFORE_DIR.
const bool registered = [] {
    std::vector<std::pair<std::string, std::string>> builds = {{"after", e2e::kBinDir}};
    if (const char* before = std::getenv("TQR_BENCH_BEFORE_DIR")) builds.insert(builds.begin(), {"before", before});
    for (const auto& build : builds) {
        for (const auto& bm : {std::make_pair("BM_ThreeTreesOnTheSameDates/", &BM_ThreeTreesOnTheSameDates),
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
