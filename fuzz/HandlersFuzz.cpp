// libFuzzer entry: arbitrary bodies through the request handlers of the service, with the real
// pricing library loaded beside the fuzzer as the service loads it. The first byte picks the
// request type; the rest is the body. The update-settings and download requests are left out:
// they rewrite the settings file and go to the network.
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "common/Logging.h"
#include "service/calc/CMqnCalcDll.h"
#include "service/calc/DllBridge.h"
#include "service/handlers/PacketProcessor.h"
#include "service/protocol/PacketHeader.h"
#include "service/protocol/PacketTypes.h"

namespace {

const PACKET_TYPES kTypes[] = {
    CALC_RISK_CHART_DATA,      CALC_INDIVIDUAL_OPTIONS_THEOS_AND_GREEKSv2,
    CALC_INDIVIDUAL_OPTIONS_THEOS_AND_GREEKSv3, RISK_TABLE_INPUT_DATA,
    GREEKS_BY_EXPIRATION,      REQUEST_SERVICE_INFO,
    SET_CALCULATION_SETTINGS,  OPTION_CALCULATOR,
    IMPLIED_VOLATILITY,        RESET_DATA,
    BUILD_OPTION_TREE,         BUILD_OPTION_TREEv3,
    SET_DELIVERY_FORMULA,      RISK_2D,
    ROOT2UNDERLYING_MAP,
};

PacketProcessor* g_processor = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The handlers' lines would drown the fuzzer's own output.
    Logging::setSink([](const std::string&) {});
    char self[PATH_MAX] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) std::abort();
    const std::string library = (boost::filesystem::path(std::string(self, static_cast<std::size_t>(n))).parent_path() /
                                 "libmqnCalcsLib.dylib")
                                    .string();
    if (!ExternalCalculations::InitCalcDLL(library.c_str(), "") || !g_mqnCalcDll.IsLoaded()) std::abort();
    g_processor = new PacketProcessor();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const PACKET_TYPES type = kTypes[data[0] % (sizeof kTypes / sizeof kTypes[0])];
    const std::uint32_t total = static_cast<std::uint32_t>(PacketHeader::kSize + size - 1);
    std::vector<char> packet(total, 0);
    const std::uint32_t version = PacketHeader::kProtocolVersion;
    std::memcpy(packet.data(), &type, 4);
    std::memcpy(packet.data() + 4, &version, 4);
    std::memcpy(packet.data() + 8, &total, 4);
    if (size > 1) std::memcpy(packet.data() + PacketHeader::kSize, data + 1, size - 1);
    std::vector<char> reply;
    g_processor->process(packet, reply);
    // One session's worth of state per input, as a disconnection leaves it.
    g_mqnCalcDll.CleanUpRecords();
    ExternalCalculations::Clear();
    return 0;
}
