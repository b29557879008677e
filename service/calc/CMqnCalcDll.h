#pragma once
#include <vector>

#include <boost/thread/mutex.hpp>

#include "CalcsLibrary/base/mqnExports.h"
#include "CalcsLibrary/base/mqnTypes.h"

// The service's one binding of the pricing library. Each wrapper forwards to its export and
// throws std::runtime_error while that export is not bound; ProcessMessage then does nothing.
// After Load the pointers never change and are read without a lock from any thread.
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

    // Opens and binds the library and initialises it once; false when one is already open.
    // Throws std::runtime_error when the file cannot be opened or an export is missing.
    bool Load(const char* path);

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
    friend struct CMqnCalcDllTestAccess;  // tests bind fakes in place of a library
    void Unbind();

    MarquonDllProcessMessageFn m_pfProcessMessage;
    InitalizeDllFn m_pfInitalizeDll;
    DeInitalizeDllFn m_pfDeInitalizeDll;
    MarquonDllSetGlobalDateFn m_pfSetGlobalDate;
    MarquonDllRequestOptionCalcInputsFn m_pfRequestOptionCalcInputs;
    MarquonDllSetYieldCurveFn m_pfSetYieldCurve;
    MarquonDllPurgeProcessingQueuesFn m_pfPurgeProcessingQueues;
    MarquonDllRefreshDividendsFn m_pfRefreshDividends;
    MarquonDllGetOptionInputsFn m_pfGetOptionInputs;
    MarquonDllCalcGreeksFn m_pfCalcGreeks;
    MarquonDllCalcTheoPriceFn m_pfCalcTheoPrice;
    MarquonDllGlobalCalcIVFn m_pfGlobalCalcIV;
    MarquonDllCleanUpRecordsFn m_pfCleanUpRecords;
    MarquonDllTerminateThreadsFn m_pfTerminateThreads;
    MarquonDllSetOptionExpiryTypesFn m_pfSetOptionExpiryTypes;
    MarquonDllSetStockSettingsFn m_pfSetStockSettings;
    MarquonDllGetOptionsIdGroupedByExpiryFn m_pfGetOptionsIdGroupedByExpiry;
    MarquonDllGetUnderlyingDataFn m_pfGetUnderlyingData;
    MarquonDllRegisterOptionFn m_pfRegisterOption;
    MarquonDllSetOptionDeliveryFn m_pfSetOptionDelivery;
    MarquonDllCalcWeightedTimeToExpirationFn m_pfGetWeightedTimeToExpiration;
    MarquonDllCalcCalendarTimeToExpirationFn m_pfGetCalendarTimeToExpiration;
    MarquonDllInitLoggerFn m_pfInitLogger;
    MarquonDllUseUserRatesFn m_pfUseUserRates;
    MarquonDllAddRoot2SymbolMappingFn m_pfAddRoot2SymbolMapping;

    MqnInitSettings m_initSettings;
    boost::mutex m_mutex;  // held for the whole of Load
    bool m_bInitialized;
    void* m_hLibrary;
};

extern CMqnCalcDll g_mqnCalcDll;
