/*
 * Decodes three strings in wire order; the check path comes before the download path, unlike in
 * the class.
 */
#include "service/protocol/SettingsPackets.h"

#include "service/protocol/BodyReader.h"

namespace Packets {
namespace Incoming {

void AutoUpdateParamsPacket::init(RequestStream& in) {
    BodyReader r(in);
    r.readString(m_updateServerIp);
    r.readString(m_checkVersionPath);
    r.readString(m_downloadVersionPath);
}

}  // namespace Incoming
}  // namespace Packets
