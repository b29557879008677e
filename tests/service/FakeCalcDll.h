#pragma once
// Binds test functions in place of the library's exports on the service's one loader, through
// the loader's own Bind, and unbinds them again when the scope ends. Each setter (named as the
// export's member of MqnExports) binds its export beside those bound before; every other wrapper
// keeps throwing its "... is null" text.
#include "CalcsLibrary/base/mqnExports.h"
#include "service/calc/CMqnCalcDll.h"

struct FakeCalcDll {
    // What the setters have bound so far.
    static MqnExports& bound() {
        static MqnExports exports;
        return exports;
    }
#define FAKE_CALC_DLL_SETTER(name, member, result, parameters) \
    static void member(name##Fn fn) {                          \
        bound().member = fn;                                   \
        g_mqnCalcDll.Bind(bound());                            \
    }
    MQN_EXPORTS(FAKE_CALC_DLL_SETTER)
#undef FAKE_CALC_DLL_SETTER

    // Binds every export of the table (null ones unbound): the setters' start from then on.
    static void BindAll(const MqnExports& exports) {
        bound() = exports;
        g_mqnCalcDll.Bind(bound());
    }
    static void Unbind() { BindAll(MqnExports()); }
};

// Unbinds every export of the service's loader when the test ends.
class FakeCalcDllScope {
public:
    FakeCalcDllScope() { FakeCalcDll::Unbind(); }
    ~FakeCalcDllScope() { FakeCalcDll::Unbind(); }
    FakeCalcDllScope(const FakeCalcDllScope&) = delete;
    FakeCalcDllScope& operator=(const FakeCalcDllScope&) = delete;
};
