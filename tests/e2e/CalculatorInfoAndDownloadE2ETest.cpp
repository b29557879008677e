// The option calculator, implied volatility, service information and a client-requested download,
// against the real service with the real library beside it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "service/calc/BinomialPricers.h"
#include "service/protocol/PacketTypes.h"
#include "tests/e2e/E2ESupport.h"
#include "tests/service/FakeHttpServer.h"
#include "tests/service/OptionCalculatorRequests.h"

using namespace calctest;

namespace {

struct Row {
    std::string name;
    double call, put;
};

template <class T>
T at(const std::vector<char>& bytes, std::size_t offset) {
    T v{};
    if (offset + sizeof v <= bytes.size()) std::memcpy(&v, bytes.data() + offset, sizeof v);
    return v;
}

std::vector<char> packet(std::uint32_t type, const packets_test::Bytes& body = packets_test::Bytes()) {
    return nettest::makePacket(type, 8, static_cast<std::uint32_t>(28 + body.size()), body.data(), 60);
}

// The rows of a 1025 reply.
std::vector<Row> rowsOf(const std::vector<char>& reply) {
    std::vector<Row> rows;
    std::size_t pos = 32;
    for (std::uint32_t i = 0; i < at<std::uint32_t>(reply, 28) && pos + 4 <= reply.size(); ++i) {
        const std::uint32_t length = at<std::uint32_t>(reply, pos);
        if (pos + 4 + length + 16 > reply.size()) break;
        Row row{std::string(reply.data() + pos + 4, length), at<double>(reply, pos + 4 + length),
                at<double>(reply, pos + 12 + length)};
        rows.push_back(row);
        pos += 20 + length;
    }
    return rows;
}

// The Black-Scholes-Merton volatility of a price, by bisection.
double volatilityOf(char right, double S, double X, double T, double r, double b, double price) {
    double low = 0.001, high = 5.0;
    for (int i = 0; i < 200; ++i) {
        const double mid = (low + high) / 2;
        (bsm(right, S, X, T, r, b, mid) > price ? high : low) = mid;
    }
    return (low + high) / 2;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Puts a file of the build directory back as it was, or removes it when there was none.
class RestoredFile {
public:
    explicit RestoredFile(std::string path) : m_path(std::move(path)), m_existed(boost::filesystem::exists(m_path)) {
        if (m_existed) m_text = readFile(m_path);
    }
    ~RestoredFile() {
        if (m_existed)
            std::ofstream(m_path.c_str(), std::ios::binary | std::ios::trunc) << m_text;
        else
            boost::filesystem::remove(m_path);
    }

private:
    std::string m_path;
    bool m_existed;
    std::string m_text;
};

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_client = e2e::connectToService();
        ASSERT_TRUE(m_client && m_client->connected()) << m_service.output();
    }
    std::vector<char> roundTrip(const std::vector<char>& request) {
        std::vector<char> reply;
        EXPECT_TRUE(m_client->send(request));
        EXPECT_TRUE(m_client->readPacket(reply, std::chrono::seconds(20))) << m_service.output();
        return reply;
    }

    e2e::ServiceProcess m_service;
    std::unique_ptr<nettest::Client> m_client;
};

}  // namespace

TEST_F(ServiceTest, OptionCalculatorAmericanAndEuropean) {
    {
        SCOPED_TRACE("American put on the service's own tree");
        Request q = baseRequest();
        q.m_steps = 200;
        const std::vector<char> reply = roundTrip(packet(OPTION_CALCULATOR, body(q)));
        ASSERT_EQ(1025u, at<std::uint32_t>(reply, 0));
        EXPECT_EQ(191u, at<std::uint32_t>(reply, 8));
        for (int i = 0; i < 16; ++i) EXPECT_EQ(static_cast<char>(60 + i), reply[12 + i]);
        const std::vector<Row> rows = rowsOf(reply);
        ASSERT_EQ(6u, rows.size());
        const char* names[] = {"Theoretical Value", "Delta", "Gamma", "Theta", "Vega", "Rho"};
        for (int i = 0; i < 6; ++i) EXPECT_EQ(names[i], rows[i].name);
        EXPECT_EQ(option_price_put_american_binomial(100.0, 100.0, 0.05, 0.25, 60 / 365.0, 200), rows[0].put);
        EXPECT_EQ(rows[2].call, rows[2].put);
        EXPECT_EQ(rows[4].call, rows[4].put);
    }
    {
        SCOPED_TRACE("European at 1,001 nodes");
        Request q = baseRequest();
        q.m_european = 1;
        q.m_steps = 1001;
        q.m_daysToExpiry = 180;
        q.m_strike = 95.0;
        const std::vector<Row> rows = rowsOf(roundTrip(packet(OPTION_CALCULATOR, body(q))));
        ASSERT_EQ(6u, rows.size());
        const double T = 180 / 365.0;
        EXPECT_NEAR(bsm('c', 100.0, 95.0, T, 0.05, 0.05, 0.25), rows[0].call, 3e-3);
        EXPECT_NEAR(bsm('p', 100.0, 95.0, T, 0.05, 0.05, 0.25), rows[0].put, 3e-3);
    }
}

TEST_F(ServiceTest, ImpliedVolatilityRoundTrip) {
    Request q = baseRequest();
    q.m_daysToExpiry = 90;
    q.m_costOfCarry = 0.03;
    const double T = 90 / 365.0;
    q.m_callQuote = 2 * bsm('c', 100.0, 100.0, T, 0.05, 0.03, 0.30);
    q.m_putQuote = 2 * bsm('p', 100.0, 100.0, T, 0.05, 0.03, 0.30);
    const std::vector<char> reply = roundTrip(packet(IMPLIED_VOLATILITY, body(q)));
    ASSERT_EQ(36u, reply.size());
    EXPECT_EQ(1027u, at<std::uint32_t>(reply, 0));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(static_cast<char>(60 + i), reply[12 + i]);
    const double callHalf = std::round(q.m_callQuote * 0.5 * 100) / 100;
    const double putHalf = std::round(q.m_putQuote * 0.5 * 100) / 100;
    const double expected = (volatilityOf('c', 100.0, 100.0, T, 0.05, 0.03, callHalf) +
                             volatilityOf('p', 100.0, 100.0, T, 0.05, 0.03, putHalf)) * 50;
    EXPECT_NEAR(expected, at<double>(reply, 28), 0.02);
}

TEST_F(ServiceTest, ServiceInformation) {
    const std::vector<char> reply = roundTrip(packet(REQUEST_SERVICE_INFO));
    ASSERT_GE(reply.size(), 47u);
    const std::uint32_t n = at<std::uint32_t>(reply, 39);
    EXPECT_EQ(1536u, at<std::uint32_t>(reply, 0));
    EXPECT_EQ(47u + n, at<std::uint32_t>(reply, 8));
    ASSERT_EQ(47u + n, reply.size());
    EXPECT_EQ(7u, at<std::uint32_t>(reply, 28));
    EXPECT_EQ("4.4.2.4", std::string(reply.data() + 32, 7));
    EXPECT_EQ(8u, at<std::uint32_t>(reply, 43 + n));
}

TEST(ServiceDownload, WithoutASignedBodyTheExecutableIsUntouched) {
    const std::string executable = e2e::kBinDir + "/TqrLocalSvc";
    const std::string before = readFile(executable);
    ASSERT_FALSE(before.empty());
    RestoredFile settings(e2e::kBinDir + "/TqrLocalSvc.cfg");
    httptest::FakeHttpServer proxy(
        [](const std::string&) { return httptest::Reply{httptest::withLength("an executable without signature")}; });

    e2e::ServiceProcess service;
    std::unique_ptr<nettest::Client> client = e2e::connectToService();
    ASSERT_TRUE(client && client->connected()) << service.output();
    // The test server stands in as the proxy, so the update server's name needs no lookup.
    ASSERT_TRUE(client->send(packet(USE_PROXY, packets_test::Bytes().u8(1).str("127.0.0.1").i32(proxy.port()))));
    ASSERT_TRUE(client->send(packet(SET_AUTOUPDATE_INFO, packets_test::Bytes().str("updates.test").str("").str("/download"))));
    ASSERT_TRUE(client->send(packet(DOWNlOAD_VERSION)));

    ASSERT_TRUE(service.waitFor("\n[error]downloadVersionResponse: download discarded")) << service.output();
    EXPECT_TRUE(service.waitFor("\n[info]a newer version was downloaded:31")) << service.output();
    ASSERT_FALSE(proxy.requests().empty());
    EXPECT_EQ(0u, proxy.requests()[0].find("GET http://updates.test/download HTTP/1.1\r\n")) << proxy.requests()[0];
    EXPECT_EQ(before, readFile(executable));
    for (boost::filesystem::directory_iterator it(e2e::kBinDir), end; it != end; ++it)
        EXPECT_EQ(std::string::npos, it->path().filename().string().find("TqrLocalSvc.download")) << it->path();
    // Still serving.
    std::vector<char> reply;
    ASSERT_TRUE(client->send(packet(REQUEST_SERVICE_INFO)));
    ASSERT_TRUE(client->readPacket(reply)) << service.output();
    EXPECT_EQ(std::string("updates.test"), std::string(reply.data() + 43, at<std::uint32_t>(reply, 39)));
}
