#pragma once
// SET_AUTOUPDATE_INFO (1792) and the contents of USE_PROXY (1795) and of the
// REQUEST_SERVICE_INFO reply (1536).
#include <cstdint>
#include <string>

#include "service/protocol/RequestStream.h"

namespace Packets {
namespace Incoming {

class AutoUpdateParamsPacket {
public:
    void init(RequestStream& in);

    std::string m_updateServerIp;       // wire string 1
    std::string m_downloadVersionPath;  // wire string 3
    std::string m_checkVersionPath;     // wire string 2
};

}  // namespace Incoming
}  // namespace Packets

namespace VO {

struct ProxyInfoVO {
    std::string m_proxyIp;
    std::int32_t m_proxyPort = 0;
    std::uint8_t m_useProxy = 0;
};

struct ServiceInfoVO {
    std::string m_serviceVersion;
    std::string m_serverIp;
    std::int32_t m_protocolVersion = 0;
};

}  // namespace VO
