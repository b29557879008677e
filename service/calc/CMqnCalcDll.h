#pragma once
#include <vector>

#include <boost/thread/mutex.hpp>

#include "CalcsLibrary/base/mqnExports.h"
#include "CalcsLibrary/base/mqnTypes.h"

// The service's one binding of the pricing library. Each wrapper forwards to its export and
// throws std::runtime_error while that export is not bound; ProcessMessage then does nothing.
// Once bound the pointers do not change and are read without a lock from any thread.
class CMqnCalcDll {
public:
    CMqnCalcDll();
    ~CMqnCalcDll() = default;
    CMqnCalcDll(const CMqnCalcDll&) = delete;
    CMqnCalcDll& operator=(const CMqnCalcDll&) = delete;

    // Before Load: the first five callback slots (the last two stay null) and the thread count.
    void SetCallbacks(MqnResultCallback result, MqnDividendCallback dividends, MqnYieldCurveCallback yieldCurve,
                      MqnUserIVCallback userIV, MqnRootToUnderlyingCallback rootToUnderlying);
    void SetMaxCalcThreads(unsigned int threads);

    // Opens the library, looks every export of the table up and binds them (Bind); false when one
    // is already open. Throws std::runtime_error when the file cannot be opened or an export is
    // missing, and then leaves the library closed and nothing bound.
    bool Load(const char* path);
    // Binds the exports of the table in place of those bound before; a null one is unbound. The
    // first table that holds InitalizeDll initialises the library with the callbacks and the
    // thread count set above, and the zero start date. Load's path once its look-ups succeeded;
    // tests bind stand-ins through it.
    void Bind(const MqnExports& exports);

    void ProcessMessage(const MqnShortMessage* message, int foreignId32, long long foreignId64);
    void SetGlobalDate(unsigned short year, unsigned char month, unsigned char day);
    int RequestOptionCalcInputs(long long index, MqnCalcInputs& inputs);
    void SetYieldCurve(const char* symbol, const MqnYieldCurveData* points, int count);
    void RefreshDividends(const char* symbol);
    void GetOptionInputs(long long foreignId, float& strike, double& expiry, double& volatility, bool& isPut,
                         double& dividendAmount, double& dividendTime, double& rate, double& carry, int& model,
                         double& midPrice);
    double CalcTheoPrice(int model, bool european, int nonStandard, char right, const double& S, const double& X,
                         const double& T, const double& r, const double& b, const double& v,
                         const std::vector<double>& amounts, const std::vector<double>& times);
    void CalcGreeks(char exerciseStyle, int nonStandard, char right, const double& S, const double& r,
                    const double& b, const double& T, const double& v, const double& X, int model,
                    const std::vector<double>& amounts, const std::vector<double>& times, double& vega,
                    double& theta, double& rho, double& delta, double& gamma);
    int GlobalCalcIV(double& volatility, char right, const std::vector<double>& amounts,
                     const std::vector<double>& times, double S, double X, double T, double r, double b,
                     double price, int model, double startVolatility, int steps, bool debug);
    void CleanUpRecords();
    void PurgeProcessingQueues();
    int registerOption(const MQNOptionIdentifier& id, long long foreignId, int nonStandard);
    void SetOptionDelivery(const char* underlying, const char* root, const double& cash,
                           const std::vector<MqnOptionDeliveryItem>& items);
    double GetWeightedTimeToExpiration(long long foreignId, const double& seconds);
    void UseUserRates(const char* symbol, bool useUserRates);
    void addRoot2UnderlyingMapping(const char* underlying, const char* root);
    void SetLogger(const char* pattern);

    bool IsLoaded() const { return m_hLibrary != nullptr; }

private:
    void BindLocked(const MqnExports& exports);  // m_mutex held

    MqnExports m_exports;
    MqnInitSettings m_initSettings;
    boost::mutex m_mutex;  // held for the whole of Load and of Bind
    bool m_bInitialized;
    void* m_hLibrary;
};

extern CMqnCalcDll g_mqnCalcDll;
