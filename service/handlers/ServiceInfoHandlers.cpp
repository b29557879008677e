#include "service/handlers/ServiceInfoHandlers.h"

#include <cstdint>
#include <string>

#include <boost/make_shared.hpp>

#include "common/Logging.h"
#include "service/base/Version.h"
#include "service/handlers/HandlerFactories.h"
#include "service/protocol/BodyReader.h"
#include "service/protocol/PacketHeader.h"
#include "service/protocol/PacketTypes.h"
#include "service/protocol/PacketsSerializer.h"
#include "service/protocol/SettingsPackets.h"
#include "service/update/AutoUpdater.h"
#include "service/update/ConfigInfo.h"

namespace Handlers {

void ServiceInfoHandler::handle(RequestStream&, std::vector<char>& reply, const std::vector<char>& requestId) {
    try {
        VO::ServiceInfoVO info;
        info.m_serviceVersion = kServiceVersion;
        info.m_protocolVersion = static_cast<std::int32_t>(PacketHeader::kProtocolVersion);
        // The value in memory: the file is not reloaded for this.
        info.m_serverIp = ConfigInfo::withInstance([](ConfigInfo& config) { return config.UPDATE_SERVER_IP; });

        // 47 + n with the 7-character version.
        const std::uint32_t size = static_cast<std::uint32_t>(Packets::Outgoing::kServiceInfoFixedSize +
                                                              info.m_serviceVersion.size() + info.m_serverIp.size());
        // The size is fixed before anything is written, so it must count each string below. The
        // fixed 40 bytes are 28 of header, two 4-byte string lengths and the 4-byte protocol
        // version; a 7-character version and an 11-character address give 58.
        PacketsSerializer s(reply, size);
        // The reply carries the request's own type, not a separate result type.
        s.writeHeader(REQUEST_SERVICE_INFO, requestId);
        s.writeString(info.m_serviceVersion);
        s.writeString(info.m_serverIp);
        s.write<std::int32_t>(info.m_protocolVersion);
    } catch (...) {
        reply.clear();
        LOG_FATAL << "ServiceInfoHandler cauth unknown exception, SEH?";
    }
}

void SetAutoUpdateParamsHandler::handle(RequestStream& in, std::vector<char>& reply, const std::vector<char>&) {
    try {
        Packets::Incoming::AutoUpdateParamsPacket request;
        request.init(in);
        // A line break would write extra lines into the settings file, a "#" would cut the value
        // at the next load, and a blank or NUL would break the update request: such a request
        // changes nothing.
        if (!ConfigInfo::isSafeValue(request.m_updateServerIp) || !ConfigInfo::isSafeValue(request.m_checkVersionPath) ||
            !ConfigInfo::isSafeValue(request.m_downloadVersionPath)) {
            LOG_ERROR << "autoupdate params refused: a value holds a line break, NUL, blank or \"#\"; nothing changed";
            return;
        }
        std::string server, check, download;
        ConfigInfo::withInstance([&](ConfigInfo& config) {
            // An empty field means keep the current value: a request with only a download path
            // leaves the server and the check path as they were. All three values have passed the
            // check by now, so a refused one cannot leave a partial change.
            if (!request.m_updateServerIp.empty()) config.UPDATE_SERVER_IP = request.m_updateServerIp;
            if (!request.m_checkVersionPath.empty()) config.CHECK_VERSION_PATH = request.m_checkVersionPath;
            if (!request.m_downloadVersionPath.empty()) config.DOWNLOAD_VERSION_PATH = request.m_downloadVersionPath;
            config.save();
            // Copied after the assignments, so the log shows the values in force, kept ones
            // included, and not just those received.
            server = config.UPDATE_SERVER_IP;
            check = config.CHECK_VERSION_PATH;
            download = config.DOWNLOAD_VERSION_PATH;
        });
        LOG_INFO << "autoupdate params updated: ( IP: " << server << ", DOWNLOAD_VERSION_PATH: " << download
                 << ", CHECK_VERSION_PATH:" << check << ")";
    } catch (...) {
        reply.clear();
        LOG_FATAL << "SetAutoUpdateParamsHandler cauth unknown exception, SEH?";
    }
}

void ResetAutoUpdateParamsHandler::handle(RequestStream&, std::vector<char>& reply, const std::vector<char>&) {
    try {
        ConfigInfo::withInstance([](ConfigInfo& config) { config.reset(); });
        LOG_INFO << "reset autoupdate params to default values";
    } catch (...) {
        reply.clear();
        LOG_FATAL << "ResetAutoUpdateParamsHandler cauth unknown exception, SEH?";
    }
}

void DownloadVersionHandler::handle(RequestStream&, std::vector<char>&, const std::vector<char>&) {
    // The network wait runs on the updater's thread: a slow or silent server holds no client.
    AutoUpdater::requestDownload();
}

void ProxyInfoHandler::handle(RequestStream& in, std::vector<char>& reply, const std::vector<char>&) {
    try {
        VO::ProxyInfoVO info;
        {
            // A short body leaves the fields after its end at zero.
            BodyReader r(in);
            r.read(info.m_useProxy);
            r.readString(info.m_proxyIp);
            r.read(info.m_proxyPort);
        }
        // Checked even when the proxy is switched off, as the address is stored and saved in
        // either case.
        if (!ConfigInfo::isSafeValue(info.m_proxyIp)) {
            LOG_ERROR << "proxy info refused: the address holds a line break, NUL, blank or \"#\"; nothing changed";
            return;
        }
        // Any non-zero flag means on: 2 is stored as true and logged as 1.
        const bool useProxy = info.m_useProxy != 0;
        ConfigInfo::withInstance([&](ConfigInfo& config) {
            // Unlike the update parameters, no value here means keep: all three are replaced
            // together, so a received port of 0 overwrites the stored one.
            config.USE_PROXY = useProxy;
            config.PROXY_IP = info.m_proxyIp;
            config.PROXY_PORT = info.m_proxyPort;
            config.save();
        });
        LOG_INFO << "receive proxy info: (use proxy: " << (useProxy ? 1 : 0) << ", proxyIP: " << info.m_proxyIp
                 << ", proxyPort: " << info.m_proxyPort << ")";
    } catch (...) {
        reply.clear();
        LOG_FATAL << "ProxyInfoHandler cauth unknown exception, SEH?";
    }
}

HandlerPtr makeServiceInfoHandler() { return boost::make_shared<ServiceInfoHandler>(); }
HandlerPtr makeSetAutoUpdateParamsHandler() { return boost::make_shared<SetAutoUpdateParamsHandler>(); }
HandlerPtr makeResetAutoUpdateParamsHandler() { return boost::make_shared<ResetAutoUpdateParamsHandler>(); }
HandlerPtr makeDownloadVersionHandler() { return boost::make_shared<DownloadVersionHandler>(); }
HandlerPtr makeProxyInfoHandler() { return boost::make_shared<ProxyInfoHandler>(); }

}  // namespace Handlers
