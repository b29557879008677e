/*
 * Checks how PacketProcessor turns a raw packet into a handler call, a returned packet type, a
 * reply and log entries. Handlers are registered in the callback given to the constructor.
 * RecordingHandler notes what it received in a Seen owned by the test, fills the reply and then
 * returns or throws, so one table can cover dispatch, rejected packets and both kinds of
 * exception. Logging::Capture collects the entries that process writes.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include <boost/make_shared.hpp>

#include "common/Logging.h"
#include "service/handlers/PacketProcessor.h"
#include "service/protocol/BodyReader.h"
#include "service/protocol/PacketsSerializer.h"
#include "tests/common/LogCapture.h"
#include "tests/service/NetTestSupport.h"

namespace {

// Lives in the test rather than in the handler, so the results can be read without access to the
// registered object.
struct Seen {
    int calls = 0;
    std::vector<char> body;
    std::vector<char> requestId;
};

// Behaviour 0 returns normally, 1 throws a std::exception type and 2 throws an int, which only a
// catch-all can take. The reply is filled before the throw, so an empty reply afterwards shows
// that the processor cleared it.
class RecordingHandler : public Handlers::BaseHandler {
public:
    RecordingHandler(Seen& seen, int behaviour) : m_seen(seen), m_behaviour(behaviour) {}
    void handle(RequestStream& in, std::vector<char>& reply, const std::vector<char>& requestId) override {
        ++m_seen.calls;
        m_seen.requestId = requestId;
        BodyReader body(in);
        // The vector is sized from remaining() first, because readBytes writes through a plain
        // pointer.
        m_seen.body.resize(body.remaining());
        body.readBytes(m_seen.body.data(), m_seen.body.size());
        reply.assign(3, 'r');
        if (m_behaviour == 1) throw std::runtime_error("x");
        if (m_behaviour == 2) throw 42;
    }

private:
    // Held by reference, so the Seen must outlive the handler; the tests declare it before the
    // processor.
    Seen& m_seen;
    int m_behaviour;
};

}  // namespace

TEST(PacketProcessor, DispatchTable) {
    using nettest::makePacket;
    const std::string info2048 = "\n[info]packet type:RESET_DATA(RESET_DATA:2048), size: ";
    const struct {
        const char* name;
        std::vector<char> packet;
        // The type is returned once a handler was called, even if it threw, and also for an
        // unsupported version. A size mismatch (28 + 68 = 96 against 100) or a type without a
        // handler gives 0.
        std::uint32_t result;
        int calls;
        std::size_t reply;  // bytes left in the reply
        // Compared whole and in order. A type of all ones appears as -1 in the info entry and as
        // 4294967295 in the error entry, so both the signed and the unsigned form are fixed here.
        std::vector<std::string> log;
    } cases[] = {
        {"empty packet", {}, 0, 0, 0, {}},
        {"header only", makePacket(2048, 8, 28), 2048, 1, 3, {info2048 + "28"}},
        {"with a body", makePacket(2048, 8, 31, {'a', 'b', 'c'}), 2048, 1, 3, {info2048 + "31"}},
        {"version 7", makePacket(2048, 7, 28), 2048, 0, 0,
         {info2048 + "28", "\n[error]unsupported version of protocol (7), current version is (8), packet skipped"}},
        {"size 100 on 96 bytes", makePacket(2048, 8, 100, std::vector<char>(68)), 0, 0, 0,
         {info2048 + "100", "\n[error]packet size != stream size, (100!=96"}},
        {"named, not handled", makePacket(258, 8, 28), 0, 0, 0,
         {"\n[info]packet type:SET_OPTIONS_FOR_CALCULATIONS(SET_OPTIONS_FOR_CALCULATIONS:258), size: 28",
          "\n[error]unknown packet type received, packetType:258"}},
        {"unnamed", makePacket(5000, 8, 28), 0, 0, 0,
         {"\n[info]packet type:UNKNOWN(UNKNOWN:5000), size: 28", "\n[error]unknown packet type received, packetType:5000"}},
        {"all ones", makePacket(0xFFFFFFFFu, 8, 28), 0, 0, 0,
         {"\n[info]packet type:UNKNOWN(UNKNOWN:-1), size: 28",
          "\n[error]unknown packet type received, packetType:4294967295"}},
        {"handler throws std::exception", makePacket(1536, 8, 28), 1536, 1, 0,
         {"\n[info]packet type:REQUEST_SERVICE_INFO(REQUEST_SERVICE_INFO:1536), size: 28",
          "\n[error]PacketProcessor has cought exception:x"}},
        {"handler throws something else", makePacket(1024, 8, 28), 1024, 1, 0,
         {"\n[info]packet type:OPTION_CALCULATOR(OPTION_CALCULATOR:1024), size: 28",
          "\n[fatal]PacketProcessor has cought unknown exception"}},
    };
    for (const auto& c : cases) {
        Seen seen;
        PacketProcessor processor([&seen](PacketProcessor& p) {
            // Behaviour 0 has to win over the later registration of the same type. If the throwing
            // one replaced it, the 2048 rows would give an empty reply and an extra error entry
            // instead of 3 bytes.
            p.registerHandler(RESET_DATA, boost::make_shared<RecordingHandler>(seen, 0));
            p.registerHandler(REQUEST_SERVICE_INFO, boost::make_shared<RecordingHandler>(seen, 1));
            p.registerHandler(OPTION_CALCULATOR, boost::make_shared<RecordingHandler>(seen, 2));
            // a second registration of a type keeps the first handler
            p.registerHandler(RESET_DATA, boost::make_shared<RecordingHandler>(seen, 1));
        });
        Logging::Capture capture;
        std::vector<char> reply;
        const auto result = processor.process(c.packet, reply);
        EXPECT_EQ(static_cast<std::uint32_t>(result), c.result) << c.name;
        EXPECT_EQ(seen.calls, c.calls) << c.name;
        EXPECT_EQ(capture.entries(), c.log) << c.name;
        // what a handler wrote stays in the reply, unless it threw
        EXPECT_EQ(reply.size(), c.reply) << c.name;
    }
}

TEST(PacketProcessor, HandlerGetsTheBodyAndTheRequestId) {
    Seen seen;
    PacketProcessor processor([&seen](PacketProcessor& p) {
        p.registerHandler(RESET_DATA, boost::make_shared<RecordingHandler>(seen, 0));
    });
    Logging::Capture capture;
    std::vector<char> reply;
    // Size 30 is the 28-byte header plus the two body bytes. The handler must see only those two,
    // so the stream it gets already stands past the header.
    processor.process(nettest::makePacket(2048, 8, 30, {'o', 'k'}), reply);
    EXPECT_EQ(seen.body, (std::vector<char>{'o', 'k'}));
    std::vector<char> id(16);
    for (int i = 0; i < 16; ++i) id[i] = static_cast<char>(i);
    EXPECT_EQ(seen.requestId, id);
}

namespace {

// Sizes its reply, writes the header and throws before the body.
class HalfReplyHandler : public Handlers::BaseHandler {
public:
    void handle(RequestStream&, std::vector<char>& reply, const std::vector<char>& requestId) override {
        // At the throw the reply is already 64 bytes long with a complete header, so it would look
        // like a real answer if it were kept.
        PacketsSerializer out(reply, 64);
        out.writeHeader(REQUEST_SERVICE_INFO, requestId);
        throw std::runtime_error("cut short");
    }
};

}  // namespace

TEST(PacketProcessor, AHandlerThatThrowsAfterWritingHalfItsReplyLeavesNoReply) {
    PacketProcessor processor(
        [](PacketProcessor& p) { p.registerHandler(REQUEST_SERVICE_INFO, boost::make_shared<HalfReplyHandler>()); });
    Logging::Capture capture;
    std::vector<char> reply;
    // The type still comes back after the exception, so a caller has to look at the reply, not the
    // result, to know whether there is something to send.
    EXPECT_EQ(processor.process(nettest::makePacket(1536, 8, 28), reply), REQUEST_SERVICE_INFO);
    EXPECT_TRUE(reply.empty());
    EXPECT_TRUE(capture.contains("\n[error]PacketProcessor has cought exception:cut short"));
}
