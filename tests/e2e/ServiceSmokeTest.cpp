/*
 * Starts the real service as a process and judges it by its output and exit status, once able to
 * listen and once with its port held. The first test matches the start-up text and then sends a
 * packet to see it logged; the second expects an orderly end. Both use the fixed port 9999, so
 * they must not run at the same time.
 */
#include <gtest/gtest.h>

#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "tests/common/Polling.h"
#include "tests/e2e/E2ESupport.h"

using e2e::kBinDir;
using e2e::ServiceProcess;

TEST(ServiceSmoke, StartsListensAndLogsAPacket) {
    ServiceProcess svc;
    ASSERT_TRUE(svc.waitFor("Updater thread was started")) << svc.output();
    const std::string expectedStart = "Start\nLog folder: " + kBinDir + "/Logs/TqrLocalSvc%Y-%b-%d.log\n" +
                                      "\n[info]Current directory: " + kBinDir + "Running\n" +
                                      "\n[info]initializing version 4.4.2.4, port:9999, dll path: libmqnCalcsLib.dylib" +
                                      "\nInitializing calc dll \n";
    // Only the beginning is compared, since later output may already have followed.
    EXPECT_EQ(svc.output().substr(0, expectedStart.size()), expectedStart);

    std::unique_ptr<nettest::Client> client;
    ASSERT_TRUE(testaid::eventually([&] {
        client.reset(new nettest::Client(9999));
        return client->connected();
    }));
    // 28 bytes is the bare header: this packet has no body.
    client->send(nettest::makePacket(2048, 8, 28));
    ASSERT_TRUE(svc.waitFor("\n[info]packet type:RESET_DATA(RESET_DATA:2048), size: 28")) << svc.output();
}

TEST(ServiceSmoke, PortAlreadyTakenEndsWithTheExitLineAndStatusZero) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor taken(io);
    const boost::asio::ip::tcp::endpoint ep(boost::asio::ip::make_address_v4("127.0.0.1"), 9999);
    // Where another process listens on the port already, it is taken all the same. (A connection
    // of an earlier test that lingers on the port does not hold it.)
    boost::system::error_code ec;
    taken.open(ep.protocol());
    taken.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true));
    taken.bind(ep, ec);
    if (!ec) taken.listen(boost::asio::socket_base::max_listen_connections, ec);
    // An address in use serves the test equally well; any other error means the port may be free,
    // so the test stops.
    ASSERT_TRUE(!ec || ec == boost::asio::error::address_in_use) << ec.message();
    ServiceProcess svc;
    // waitExit comes first, so the log checks below look at a finished run.
    EXPECT_EQ(svc.waitExit(std::chrono::seconds(20)), 0) << svc.output();
    EXPECT_TRUE(svc.waitFor("\n[error]io_service.run:")) << svc.output();
    EXPECT_TRUE(svc.waitFor("\n[info]Exit from version 4.4.2.4, port:9999")) << svc.output();
}
