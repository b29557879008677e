#include "CalcsLibrary/marketdata/ExpiryType.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "common/Logging.h"

// g_optionExpiryTypes is defined with the other load-time globals, in their order (EntitiesManagement.cpp).

namespace {

// The integer at the start of at most len characters, read as atoi does (leading blanks, a sign),
// but never past len and saturating instead of overflowing.
int LeadingInt(const char* text, std::size_t len) {
    std::size_t i = 0;
    while (i < len && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < len && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    int value = 0;
    for (; i < len && text[i] >= '0' && text[i] <= '9'; ++i)
        if (value < 100000)
            value = value * 10 + (text[i] - '0');
    return negative ? -value : value;
}

// Hours at the start, minutes from the fourth character: "16:15:00" is 975.
int16_t ClosingMinutes(const char* closingTime) {
    const std::size_t len = std::strlen(closingTime);
    const int hours = LeadingInt(closingTime, len);
    const int minutes = len > 3 ? LeadingInt(closingTime + 3, len - 3) : 0;
    return static_cast<int16_t>(hours * 60 + minutes);
}

}  // namespace

int CBaseOptionExpiryType::SafeAdd(const char* root, char cycle, char amSettled, char european,
                                   const char* closingTime) {
    const char* shownRoot = root ? root : "";
    const char* shownTime = closingTime ? closingTime : "";
    if (!root || std::strlen(root) > kMaxRootLength || (cycle != 'Q' && cycle != 'S' && cycle != 'W')) {
        static const char kFormat[] =
            "Cannot add invalid expiry type for root:%s expiry:%c am_settled:%c is_european:%c closing_time:%s\n";
        // Sized to the whole line: a root of any length is printed in full.
        const int n = std::snprintf(nullptr, 0, kFormat, shownRoot, cycle, amSettled, european, shownTime);
        if (n > 0) {
            std::string text(static_cast<std::size_t>(n) + 1, '\0');
            std::snprintf(&text[0], text.size(), kFormat, shownRoot, cycle, amSettled, european, shownTime);
            text.resize(static_cast<std::size_t>(n));
            Logging::writeUntagged(text);
        }
        return n;
    }
    const std::string key = std::string(root) + cycle;
    const int16_t minutes = ClosingMinutes(shownTime);
    boost::lock_guard<boost::mutex> lock(m_mutex);
    expiry_type& entry = m_types[key];
    entry.m_amSettled = (amSettled == '1');
    entry.m_european = (european == '1');
    entry.m_closingMinutes = minutes;
    return 0;
}

bool CBaseOptionExpiryType::GetExpiryType(const char* root, unsigned char cycle, bool& amSettled,
                                          bool& european) const {
    if (!root || cycle >= 3 || strnlen(root, kMaxRootLength + 1) > kMaxRootLength)
        return false;
    static const char kLetters[3] = {'S', 'W', 'Q'};
    const std::string key = std::string(root) + kLetters[cycle];
    boost::lock_guard<boost::mutex> lock(m_mutex);
    auto it = m_types.find(key);
    if (it == m_types.end())
        return false;
    amSettled = it->second.m_amSettled;
    european = it->second.m_european;
    return true;
}

bool CBaseOptionExpiryType::GetClosingMinutes(const std::string& key, int& minutes) const {
    boost::lock_guard<boost::mutex> lock(m_mutex);
    auto it = m_types.find(key);
    if (it == m_types.end())
        return false;
    minutes = it->second.m_closingMinutes;
    return true;
}

int CBaseOptionExpiryType::LoadDefaultRoots() {
    static const char* const kRoots[3] = {"DJX", "VIX", "RUT"};
    for (const char* root : kRoots) {
        SafeAdd(root, 'S', '1', '1', "16:15:00");
        SafeAdd(root, 'W', '1', '1', "16:15:00");
        SafeAdd(root, 'Q', '1', '1', "16:15:00");
    }
    return 3;
}

void CBaseOptionExpiryType::Clear() {
    boost::lock_guard<boost::mutex> lock(m_mutex);
    m_types.clear();
}

std::size_t CBaseOptionExpiryType::Size() const {
    boost::lock_guard<boost::mutex> lock(m_mutex);
    return m_types.size();
}

int COptionExpiryType::Load(const OptionExpiryType* table, int count) {
    Clear();
    // A null table stands for an empty list whatever the count says.
    if (table) {
        for (int i = 0; i < count; ++i) {
            const OptionExpiryType& item = table[i];
            // Both text fields may fill their whole width without a terminator.
            char root[sizeof item.root + 1] = {};
            std::memcpy(root, item.root, strnlen(item.root, sizeof item.root));
            char closingTime[sizeof item.closingTime + 1] = {};
            std::memcpy(closingTime, item.closingTime, strnlen(item.closingTime, sizeof item.closingTime));
            SafeAdd(root, item.cycle, item.amSettled, item.european, closingTime);
        }
    }
    return LoadDefaultRoots();
}
