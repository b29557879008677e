// libFuzzer entry: arbitrary bytes as the body of every request layout.
#include <cstdlib>
#include <string>

#include "common/Logging.h"
#include "fuzz/PacketDecoders.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The decoders' error lines would drown the fuzzer's own output.
    Logging::setSink([](const std::string&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!fuzzing::decodeAllRequests(data, size)) std::abort();
    return 0;
}
