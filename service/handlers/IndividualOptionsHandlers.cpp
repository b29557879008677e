#include "service/handlers/IndividualOptionsHandlers.h"

#include <exception>
#include <sstream>
#include <string>

#include <boost/exception/exception.hpp>
#include <boost/make_shared.hpp>

#include "common/Logging.h"
#include "service/calc/Calculations.h"
#include "service/calc/DllBridge.h"
#include "service/handlers/HandlerFactories.h"
#include "service/protocol/BodyReader.h"

namespace Handlers {

namespace {

// The limit itself passes: a block of 5000 strikes is read, one of 5001 ends the tree.
constexpr std::int32_t kMaxStrikesPerExpiry = 5000;

// The two overloads let handleQuotes call process for either packet and have the argument's type
// choose the library function.
void process(const Packets::Incoming::v2::CalculateIndividualOptionTheosAndGreeksPacket& packet) {
    ExternalCalculations::process(packet);
}

void process(const Packets::Incoming::v3::CalculateIndividualOptionTheosAndGreeksPacket& packet) {
    ExternalCalculations::v3::process(packet);
}

template <class Packet>
void handleQuotes(RequestStream& in) {
    // An exception that derives from both bases is taken by the boost clause, which stands first,
    // and is logged without its what() text.
    try {
        Packet packet;
        packet.init(in);
        process(packet);
    } catch (const boost::exception&) {
        LOG_ERROR << "CalculateIndividualTheoasAndGreeksHandler boost exception";
    } catch (const std::exception& e) {
        LOG_ERROR << "CalculateIndividualTheoasAndGreeksHandler exception : " << e.what();
    } catch (...) {
        LOG_FATAL << "CalculateIndividualTheoasAndGreeksHandler cauth unknown exception, SEH?";
    }
}

// What differs between the two tree versions: the strike entry and the texts.
struct TreeV2 {
    using Entry = VO::OptionDescriptionVO;
    static constexpr const char* kPrefix = "";
    static constexpr bool kLogsSummary = true;
    static constexpr const char* kFatal = "cauth unknown exception, SEH?";
};

struct TreeV3 {
    using Entry = VO::v3::OptionDescriptionVO;
    static constexpr const char* kPrefix = "BuildOptionsTreeHandler::handle, ";
    static constexpr bool kLogsSummary = false;
    static constexpr const char* kFatal = "BuildOptionsTreeHandler cauth unknown exception, SEH?";
};

// One strike entry into the reused record; false when the body ended inside it. The widths
// come from the record's fields.
template <class Entry>
bool readStrike(BodyReader& r, Entry& e) {
    r.read(e.m_callId);
    r.read(e.m_putId);
    r.read(e.m_strike);
    r.read(e.m_nonStandard);
    return r.ok();
}

// The strikes of one expiry block, each registered; false when reading must stop (the body ended
// inside an entry, or an entry was invalid: then no expiration counts).
template <class Version>
bool registerStrikes(BodyReader& r, std::int32_t count, const std::string& root, typename Version::Entry& entry,
                     std::ostringstream& text, std::int32_t& expirations, long long& notRegistered) {
    for (std::int32_t i = 0; i < count; ++i) {
        if (!readStrike(r, entry)) return false;  // an entry cut short is dropped, and the body has ended
        if (i == 0) text << "\n\t";
        text << entry.m_strike << " " << static_cast<char>(entry.m_nonStandard) << "(" << entry.m_callId << ","
             << entry.m_putId << ") ";
        if (entry.m_callId == 0 || entry.m_putId == 0 || entry.m_strike == 0.0f) {
            expirations = 0;
            LOG_ERROR << Version::kPrefix << "invalid data (option) skip packet; callId:" << entry.m_callId
                      << ", putId:" << entry.m_putId << ", strike:" << entry.m_strike;
            return false;
        }
        notRegistered += ExternalCalculations::registerOption(root, entry);
    }
    return true;
}

template <class Version>
void buildTree(RequestStream& in) {
    BodyReader r(in);
    double time = 0.0;
    std::string symbol, root;
    std::int32_t expirations = 0;
    r.read(time);
    r.readString(symbol);
    r.readString(root);
    r.read(expirations);
    ExternalCalculations::setGlobalDateTime(time);

    std::ostringstream text;
    long long options = 0;
    long long notRegistered = 0;  // calls and puts the library did not take
    typename Version::Entry entry;  // one record for every strike
    for (std::int32_t block = 0; block < expirations && !r.atEnd(); ++block) {
        std::int32_t count = 0;
        r.read(entry.m_year);
        r.read(entry.m_month);
        r.read(entry.m_day);
        r.read(count);
        if (!r.ok()) break;  // a block header cut short by the end of the body
        text << "\n\t" << entry.m_year << "/" << static_cast<int>(entry.m_month) + 1 << "/"
             << static_cast<int>(entry.m_day);
        if (entry.m_year == 0 || entry.m_day == 0 || count > kMaxStrikesPerExpiry) {
            LOG_ERROR << Version::kPrefix << "invalid data (expiry) skip packet, expiryYear: " << entry.m_year
                      << ", expiryDay:" << static_cast<int>(entry.m_day) << ", optionsInExpiryCount:" << count;
            break;
        }
        options += count;
        if (!registerStrikes<Version>(r, count, root, entry, text, expirations, notRegistered)) break;
    }
    if (Version::kLogsSummary)
        LOG_INFO << symbol << "," << root << ", expirations:" << expirations << ", options:" << options
                 << text.str();
    // The library logs why (the option-record bound, a contract it cannot attach); this says how
    // many of this tree.
    if (notRegistered > 0)
        LOG_WARNING << Version::kPrefix << symbol << "," << root
                    << ", options of the tree not registered: " << notRegistered;

    // The library forgets the settings at every disconnection; they are pushed again here.
    auto& settings = Calculations::instance().m_stockSettings;
    const auto it = settings.find(symbol);
    if (it != settings.end()) ExternalCalculations::setStockSetting(symbol, it->second);
}

template <class Version>
void handleTree(RequestStream& in) {
    try {
        buildTree<Version>(in);
    } catch (...) {
        LOG_FATAL << Version::kFatal;
    }
}

}  // namespace

template <class Packet>
void CalculateIndividualTheoasAndGreeksHandler<Packet>::handle(RequestStream& in, std::vector<char>&,
                                                                const std::vector<char>&) {
    handleQuotes<Packet>(in);
}

// The member is defined in this source, so other sources can link only the instances named here; a
// further packet type needs its own line.
template class CalculateIndividualTheoasAndGreeksHandler<
    Packets::Incoming::v2::CalculateIndividualOptionTheosAndGreeksPacket>;
template class CalculateIndividualTheoasAndGreeksHandler<
    Packets::Incoming::v3::CalculateIndividualOptionTheosAndGreeksPacket>;

void BuildOptionsTreeHandler::handle(RequestStream& in, std::vector<char>&, const std::vector<char>&) {
    handleTree<TreeV2>(in);
}

void v3::BuildOptionsTreeHandler::handle(RequestStream& in, std::vector<char>&, const std::vector<char>&) {
    handleTree<TreeV3>(in);
}

// Exceptions are left to the packet processor, which logs them.
void Root2UnderlyingMapHandler::handle(RequestStream& in, std::vector<char>&, const std::vector<char>&) {
    BodyReader r(in);
    std::int32_t count = 0;
    r.read(count);
    LOG_INFO << "Loaded root to underling mapping:" << count;
    // The count is only an upper bound: the loop also ends with the body, so a count of 10 over 3
    // pairs makes at most 3 library calls.
    for (std::int32_t i = 0; i < count && !r.atEnd(); ++i) {
        std::string root, underlying;
        r.readString(root);
        r.readString(underlying);
        if (!r.ok()) break;  // a pair cut short by the end of the body
        if (root.empty()) continue;
        // The body holds the root first, while the library call takes it last.
        ExternalCalculations::updateRoot2UnderlyingMap(underlying, root);
    }
}

void ResetDataHandler::handle(RequestStream&, std::vector<char>&, const std::vector<char>&) {
    try {
        ExternalCalculations::Reset();
    } catch (...) {
        LOG_FATAL << "ResetDataHandler cauth unknown exception, SEH?";
    }
}

HandlerPtr makeCalculateIndividualTheosAndGreeksHandlerV2() {
    return boost::make_shared<
        CalculateIndividualTheoasAndGreeksHandler<Packets::Incoming::v2::CalculateIndividualOptionTheosAndGreeksPacket>>();
}

HandlerPtr makeCalculateIndividualTheosAndGreeksHandlerV3() {
    return boost::make_shared<v3::CalculateIndividualTheoasAndGreeksHandler<
        Packets::Incoming::v3::CalculateIndividualOptionTheosAndGreeksPacket>>();
}

HandlerPtr makeResetDataHandler() { return boost::make_shared<ResetDataHandler>(); }
HandlerPtr makeBuildOptionsTreeHandler() { return boost::make_shared<BuildOptionsTreeHandler>(); }
HandlerPtr makeBuildOptionsTreeHandlerV3() { return boost::make_shared<v3::BuildOptionsTreeHandler>(); }
HandlerPtr makeRoot2UnderlyingMapHandler() { return boost::make_shared<Root2UnderlyingMapHandler>(); }

}  // namespace Handlers
