#pragma once
// The RISK_2D calculation: prepares the positions, runs the chart and the greeks by
// expiration on two threads, and fills the reply.
#include <functional>

#include <boost/thread/thread.hpp>

#include "service/protocol/RiskChart2DPackets.h"

namespace models {
namespace RiskChart {

class RiskChart {
public:
    // Starts one thread running the body; tests inject a failing one.
    using ThreadStarter = std::function<boost::thread(std::function<void()>)>;

    RiskChart();
    explicit RiskChart(ThreadStarter startThread);

    // Changes the request's positions (order, times to expiry, base prices and, through the
    // fit, volatilities). Throws, with no thread left running, when the request is refused or
    // the preparation fails.
    void calculate(Packets::Incoming::RiskChart2DInputsPacket& request, Packets::Outgoing::RiskChart2DResult& reply);

private:
    ThreadStarter m_startThread;
};

}  // namespace RiskChart
}  // namespace models
