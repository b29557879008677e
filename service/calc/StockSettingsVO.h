#pragma once

namespace VO {

// Per-symbol rates and dividends as the client sent them.
struct StockSettingsVO {};

}  // namespace VO
