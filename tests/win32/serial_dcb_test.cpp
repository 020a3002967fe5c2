// The serial settings as a device-control block: each setting lands in
// its field, every flag of the raw line is set or cleared whatever the
// block held before, and the parity-check flag is left alone.
#include <gtest/gtest.h>

#include <cstring>

#include "backends/win32/serial_dcb.h"

namespace {

// One row of the table: the settings handed in and the block fields expected back. The expected
// fields of a row with an error are placeholders, since the loop moves on before comparing them.
struct DcbCase {
    SerialFrame frame;
    BYTE stop, parity;
    bool out_x, in_x, cts, dsr;
    DWORD dtr, rts;
    // Null marks a row that must succeed.
    const char* error = nullptr;
};

TEST(SerialDcb, SettingsMapToTheBlock)
{
    // Stop bits are counted in halves, so 2 expects ONESTOPBIT, 3 expects ONE5STOPBITS and 4
    // expects TWOSTOPBITS. The failing rows go just outside what is accepted: 1 and 5 half bits,
    // parity 5, flow 4.
    const DcbCase cases[] = {
        {{9600, 8, 2, 0, 0}, ONESTOPBIT, NOPARITY, false, false, false, false, DTR_CONTROL_ENABLE, RTS_CONTROL_ENABLE},
        {{19200, 7, 4, 2, 1}, TWOSTOPBITS, EVENPARITY, true, true, false, false, DTR_CONTROL_ENABLE,
         RTS_CONTROL_ENABLE},
        {{115200, 8, 3, 1, 2}, ONE5STOPBITS, ODDPARITY, false, false, true, false, DTR_CONTROL_ENABLE,
         RTS_CONTROL_HANDSHAKE},
        {{1200, 5, 2, 3, 3}, ONESTOPBIT, MARKPARITY, false, false, false, true, DTR_CONTROL_HANDSHAKE,
         RTS_CONTROL_ENABLE},
        {{300, 6, 2, 4, 0}, ONESTOPBIT, SPACEPARITY, false, false, false, false, DTR_CONTROL_ENABLE,
         RTS_CONTROL_ENABLE},
        {{9600, 8, 5, 0, 0}, 0, 0, false, false, false, false, 0, 0, "Invalid number of stop bits (need 1, 1.5 or 2)"},
        {{9600, 8, 1, 0, 0}, 0, 0, false, false, false, false, 0, 0, "Invalid number of stop bits (need 1, 1.5 or 2)"},
        {{9600, 8, 2, 5, 0}, 0, 0, false, false, false, false, 0, 0, "Unable to configure serial port"},
        {{9600, 8, 2, 0, 4}, 0, 0, false, false, false, false, 0, 0, "Unable to configure serial port"},
    };
    for (const DcbCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frame.speed << " " << c.frame.data_bits << " " << c.frame.stop_halfbits
                                        << " " << c.frame.parity << " " << c.frame.flow);
        // Both starting values are tried because a mapping that forced the flag either way would
        // still pass one of them.
        for (bool parity_check : {false, true}) {
            // A block with every flag the mapping must clear set.
            DCB d{};
            d.DCBlength = sizeof d;
            d.fBinary = FALSE;
            d.fParity = parity_check;
            d.fDsrSensitivity = d.fTXContinueOnXoff = d.fOutX = d.fInX = TRUE;
            d.fErrorChar = d.fNull = d.fAbortOnError = d.fOutxCtsFlow = d.fOutxDsrFlow = TRUE;
            // No succeeding row expects DISABLE or TOGGLE, so a control field left unwritten shows
            // up as a mismatch.
            d.fDtrControl = DTR_CONTROL_DISABLE;
            d.fRtsControl = RTS_CONTROL_TOGGLE;
            DCB before = d;
            const char* err = serial_dcb_set(c.frame, &d);
            if (c.error) {
                ASSERT_STREQ(err, c.error);
                // The whole block is compared, which also catches settings written before a later
                // one was refused, such as the valid stop bits in the row with flow 4.
                EXPECT_EQ(std::memcmp(&d, &before, sizeof d), 0) << "unchanged on error";
                continue;
            }
            // A failed ASSERT leaves the test here, as the fields mean nothing after an unexpected
            // error.
            ASSERT_EQ(err, nullptr);
            EXPECT_EQ(d.BaudRate, DWORD(c.frame.speed));
            EXPECT_EQ(d.ByteSize, BYTE(c.frame.data_bits));
            EXPECT_EQ(d.StopBits, c.stop);
            EXPECT_EQ(d.Parity, c.parity);
            EXPECT_EQ(bool(d.fOutX), c.out_x);
            EXPECT_EQ(bool(d.fInX), c.in_x);
            EXPECT_EQ(bool(d.fOutxCtsFlow), c.cts);
            EXPECT_EQ(bool(d.fOutxDsrFlow), c.dsr);
            EXPECT_EQ(DWORD(d.fDtrControl), c.dtr);
            EXPECT_EQ(DWORD(d.fRtsControl), c.rts);
            EXPECT_TRUE(d.fBinary);
            EXPECT_FALSE(d.fDsrSensitivity || d.fTXContinueOnXoff || d.fErrorChar || d.fNull || d.fAbortOnError);
            EXPECT_EQ(bool(d.fParity), parity_check);
        }
    }
}

}  // namespace
