#pragma once
#include "service/handlers/BaseHandler.h"

namespace Handlers {

// REQUEST_SERVICE_INFO (1536): the version, the update server and the protocol version.
class ServiceInfoHandler : public BaseHandler {
public:
    void handle(RequestStream& in, std::vector<char>& reply, const std::vector<char>& requestId) override;
};

// SET_AUTOUPDATE_INFO (1792): each non-empty string replaces its setting; the file is rewritten.
class SetAutoUpdateParamsHandler : public BaseHandler {
public:
    void handle(RequestStream& in, std::vector<char>& reply, const std::vector<char>& requestId) override;
};

// RESET_AUTOUPDATE_INFO (1793): the built-in settings, written to the file.
class ResetAutoUpdateParamsHandler : public BaseHandler {
public:
    void handle(RequestStream& in, std::vector<char>& reply, const std::vector<char>& requestId) override;
};

// DOWNlOAD_VERSION (1794): hands the download to the updater's thread; it catches nothing.
class DownloadVersionHandler : public BaseHandler {
public:
    void handle(RequestStream& in, std::vector<char>& reply, const std::vector<char>& requestId) override;
};

// USE_PROXY (1795): the proxy switch, address and port.
class ProxyInfoHandler : public BaseHandler {
public:
    void handle(RequestStream& in, std::vector<char>& reply, const std::vector<char>& requestId) override;
};

}  // namespace Handlers
