#pragma once
// Records that cross the library's exported interface. Plain C layouts, little-endian,
// natural alignment; both deliverables must agree on every offset.

#ifdef __cplusplus
#include <cstddef>
#else
#include <stddef.h>
#endif

// One entry of the expiry-type table (18 bytes). The text fields may arrive without a terminator.
typedef struct OptionExpiryType {
    char root[6];         // NUL-terminated when shorter than 6
    char cycle;           // 'S' standard, 'W' weekly, 'Q' quarterly
    char amSettled;       // '1' yes
    char european;        // '1' yes
    char closingTime[9];  // "HH:MM:SS"; hours and minutes are used
} OptionExpiryType;

#ifdef __cplusplus
static_assert(sizeof(OptionExpiryType) == 18, "OptionExpiryType is 18 bytes");
static_assert(offsetof(OptionExpiryType, cycle) == 6, "OptionExpiryType layout");
static_assert(offsetof(OptionExpiryType, closingTime) == 9, "OptionExpiryType layout");
#endif
