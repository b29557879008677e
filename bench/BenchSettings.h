#pragma once
// The shortest setting of the benchmark programs. The test command's smoke run starts every
// benchmark program once with --benchmark_min_time=0.000001: the code must run, no figure is
// judged. A benchmark that runs phases of fixed length of its own, which the minimum time does
// not shorten, asks here and takes its short phases then:
//
//     const auto phase = bench::forSetting(std::chrono::seconds(10), std::chrono::milliseconds(250));
//
// A case of fixed size that an end-to-end test runs at that size too (the largest requests, the
// storms, the hand-over) is skipped then: the smoke run would only repeat that test.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <type_traits>

namespace bench {

// True when this program was started with a minimum time below 10 ms, as the smoke run is.
// Read from the program's own command line: Google Benchmark keeps its flags to itself.
inline bool shortestSetting() {
    static const bool shortest = [] {
        std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
        bool found = false;
        for (std::string arg; std::getline(cmdline, arg, '\0');) {
            // "-benchmark_min_time=" or "--benchmark_min_time="; the last one counts.
            const std::string name = "-benchmark_min_time=";
            const std::size_t at = arg.find(name);
            if (at != 0 && !(at == 1 && arg[0] == '-')) continue;
            const char* value = arg.c_str() + at + name.size();
            char* end = nullptr;
            const double seconds = std::strtod(value, &end);
            // A count of iterations ("10x") is no time.
            found = end != value && *end != 'x' && seconds < 0.01;
        }
        return found;
    }();
    return shortest;
}

// `full` normally, `shortest` in the shortest setting.
template <class Full, class Shortest>
std::common_type_t<Full, Shortest> forSetting(Full full, Shortest shortest) {
    using Result = std::common_type_t<Full, Shortest>;
    return shortestSetting() ? Result(shortest) : Result(full);
}

// In the shortest setting, skips the benchmark, naming the end-to-end test that runs its case,
// and returns true; the benchmark then returns at once.
inline bool skippedAsCoveredBy(benchmark::State& state, const char* endToEndTest) {
    if (!shortestSetting()) return false;
    state.SkipWithError((std::string("not in the smoke run: run by ") + endToEndTest).c_str());
    return true;
}

// The bin folder of an earlier build (its service and library), named by TQR_BENCH_BEFORE_DIR,
// for the loopback benchmarks that run each case there too, in the same run; empty when unset.
inline std::string beforeBinDir() {
    const char* dir = std::getenv("TQR_BENCH_BEFORE_DIR");
    return dir ? dir : "";
}

}  // namespace bench
