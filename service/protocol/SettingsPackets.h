#pragma once
// SET_AUTOUPDATE_INFO (1792) and the contents of USE_PROXY (1795) and of the
// REQUEST_SERVICE_INFO reply (1536).
#include <cstdint>
#include <string>

#include "service/protocol/PacketHeader.h"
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

namespace Outgoing {

// The REQUEST_SERVICE_INFO reply, which its handler writes, besides its two texts: the header,
// the u32 lengths of the version text and of the server address, the i32 protocol version.
constexpr std::uint32_t kServiceInfoFixedSize =
    PacketHeader::kSize + 2 * sizeof(std::uint32_t) + sizeof(std::int32_t);

}  // namespace Outgoing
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
