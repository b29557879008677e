/*
 * Decodes auto-update bodies that are complete, empty or cut short, and checks that the three
 * length-prefixed strings land in the right fields and that a body which ends early still decodes.
 */
#include <gtest/gtest.h>

#include "service/protocol/SettingsPackets.h"
#include "tests/service/PacketsTestBytes.h"

using namespace packets_test;

TEST(PacketsSettings, AutoUpdateParamsTable) {
    // With two bytes of the second four-byte length present, that string and the next are empty. A
    // length of 10 over four remaining bytes yields "/chk".
    const struct {
        const char* name;
        Bytes body;
        const char* server;
        const char* checkPath;
        const char* downloadPath;
    } cases[] = {
        {"three zero lengths", Bytes().u32(0).u32(0).u32(0), "", "", ""},
        {"9, empty, 20", Bytes().str("127.0.0.1").str("").str("/tqr/download/latest"), "127.0.0.1", "",
         "/tqr/download/latest"},
        {"wire order: server, check, download", Bytes().str("h").str("/c").str("/d"), "h", "/c", "/d"},
        {"ends inside the second length", Bytes().str("host").u16(3), "host", "", ""},
        {"length past the end takes what remains", Bytes().str("host").u32(10).raw("/chk"), "host", "/chk", ""},
        {"empty body", Bytes(), "", "", ""},
    };
    for (const auto& c : cases) {
        const auto p = decode<Packets::Incoming::AutoUpdateParamsPacket>(c.body);
        EXPECT_EQ(p.m_updateServerIp, c.server) << c.name;
        EXPECT_EQ(p.m_checkVersionPath, c.checkPath) << c.name;
        EXPECT_EQ(p.m_downloadVersionPath, c.downloadPath) << c.name;
    }
}
