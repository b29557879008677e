#pragma once
#include <chrono>

#include "service/calc/WorkBound.h"
#include "service/handlers/BaseHandler.h"

namespace Handlers {

// Each reads its request, computes it on the calculations singleton and writes the whole reply;
// on any failure it logs and leaves the reply empty. A request above its work bound is refused
// before any work, and one still computing at its deadline (from the start of the request) is
// abandoned; either is logged with its reason.
class RiskChartDataHandler : public BaseHandler {
public:
    explicit RiskChartDataHandler(std::chrono::milliseconds deadline = work::kDeadline) : m_deadline(deadline) {}
    void handle(RequestStream& in, std::vector<char>& reply, const std::vector<char>& requestId) override;

private:
    std::chrono::milliseconds m_deadline;
};

class RiskTableHandler : public BaseHandler {
public:
    explicit RiskTableHandler(std::chrono::milliseconds deadline = work::kDeadline) : m_deadline(deadline) {}
    void handle(RequestStream& in, std::vector<char>& reply, const std::vector<char>& requestId) override;

private:
    std::chrono::milliseconds m_deadline;
};

class GreeksByExpirationHandler : public BaseHandler {
public:
    explicit GreeksByExpirationHandler(std::chrono::milliseconds deadline = work::kDeadline) : m_deadline(deadline) {}
    void handle(RequestStream& in, std::vector<char>& reply, const std::vector<char>& requestId) override;

private:
    std::chrono::milliseconds m_deadline;
};

}  // namespace Handlers
