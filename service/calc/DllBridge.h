#pragma once
#include <string>
#include <vector>

// The bridge between the sessions and the pricing library.
class ExternalCalculations {
public:
    // Loads and initialises the library; false when it could not be loaded.
    static bool InitCalcDLL(const std::string& libraryPath, const char* logPattern);

    // Fills `packet` with one pushed result packet of every result collected since the last call;
    // leaves it untouched when there is none.
    static void FlushOptionResults(std::vector<char>& packet);
    // Discards the results not yet flushed.
    static void ClearOptionResults();
    // Empties the per-connection state.
    static void Clear();

    // The option's current mid price in the library; an unknown id leaves mid unchanged.
    static void getOptionMidPoint(long long foreignId, double& mid);
};
