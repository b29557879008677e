#pragma once
// The service's version, used in start-up and exit lines, the update check and the
// service-information reply.
inline constexpr const char* kServiceVersion = "4.4.2.4";
