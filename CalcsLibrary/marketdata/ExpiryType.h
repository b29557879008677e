#pragma once
// Expiry types by option root and cycle: AM settlement, European exercise, closing time.
#include <cstdint>
#include <string>

#include <boost/thread/lock_guard.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/unordered_map.hpp>

#include "CalcsLibrary/base/mqnTypes.h"

class CBaseOptionExpiryType {
public:
    static constexpr std::size_t kMaxRootLength = 15;

    struct expiry_type {
        bool m_amSettled = false;
        bool m_european = false;
        int16_t m_closingMinutes = 0;  // minutes after midnight
    };

    // djb2 over the key's characters in 64-bit arithmetic.
    struct str_fast_hash_compare {
        std::size_t operator()(const std::string& key) const {
            uint64_t h = 5381;
            for (unsigned char c : key)
                h = h * 33 + c;
            return static_cast<std::size_t>(h);
        }
    };

    virtual ~CBaseOptionExpiryType() = default;

    // 0 when added or replaced; for a rejected entry the length of the message printed.
    int SafeAdd(const char* root, char cycle, char amSettled, char european, const char* closingTime);
    // cycle: 0 standard, 1 weekly, 2 quarterly. Outputs untouched when not found.
    bool GetExpiryType(const char* root, unsigned char cycle, bool& amSettled, bool& european) const;
    // Closing minutes stored under a key (root and cycle letter); false when absent.
    bool GetClosingMinutes(const std::string& key, int& minutes) const;
    int LoadDefaultRoots();
    void Clear();
    std::size_t Size() const;

private:
    boost::unordered_map<std::string, expiry_type, str_fast_hash_compare> m_types;
    mutable boost::mutex m_mutex;
};

class COptionExpiryType : public CBaseOptionExpiryType {
public:
    // Replaces the table with the entries, then the built-in roots; returns 3.
    int Load(const OptionExpiryType* table, int count);
};

extern COptionExpiryType g_optionExpiryTypes;
