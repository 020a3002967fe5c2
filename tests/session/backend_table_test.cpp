/*
 * Checks that looking up a backend by name and by protocol number gives the same object, then pins
 * the table's order and its end marker.
 */
#include <gtest/gtest.h>

#include "backends/rlogin.h"
#include "backends/serial.h"
#include "backends/telnet.h"
#include "config/session_config.h"
#include "config/settings.h"
#include "session/backend_table.h"

namespace {

TEST(BackendTable, LookupsAndSaving)
{
    EXPECT_EQ(backend_from_number(0), &raw_backend);
    EXPECT_EQ(backend_from_name("raw"), &raw_backend);
    EXPECT_EQ(backend_from_name("rlogin"), &rlogin_backend);
    EXPECT_EQ(backend_from_number(PROT_RLOGIN), &rlogin_backend);
    EXPECT_EQ(backend_from_name("telnet"), &telnet_backend);
    EXPECT_EQ(backend_from_number(PROT_TELNET), &telnet_backend);
    EXPECT_EQ(backend_from_name("serial"), &serial_backend);
    EXPECT_EQ(backend_from_number(PROT_SERIAL), &serial_backend);
    // Fatal on null, because the next line dereferences the result.
    ASSERT_NE(backend_entry_by_number(3), nullptr);
    EXPECT_STREQ(backend_entry_by_number(3)->name, "ssh");
    EXPECT_EQ(backend_entry_by_name("telnet")->protocol, 1);
    EXPECT_EQ(backend_entry_by_name("nonsense"), nullptr);
    EXPECT_STREQ(config_protocol_name(4), "serial");
    // 99 matches no protocol here, so this expects the fallback name rather than null, unlike the
    // failed name lookup above.
    EXPECT_STREQ(config_protocol_name(99), "raw");
    // Table order: ssh, telnet, rlogin, raw, serial.
    const char* order[] = {"ssh", "telnet", "rlogin", "raw", "serial"};
    for (int i = 0; i < 5; ++i)
        EXPECT_STREQ(backend_table[i].name, order[i]);
    // After the five entries at 0 to 4, index 5 must hold a null name.
    EXPECT_EQ(backend_table[5].name, nullptr);
}

}  // namespace
