// The partial stand-in lacks MarquonDllUseUserRates: this hidden definition takes the place of
// the stub and keeps its stricter visibility, so the export is not in the dynamic symbol table.
extern "C" __attribute__((visibility("hidden"))) void MarquonDllUseUserRates(const char*, bool) {}
