/*
 * Checks the services that come from the front-end base class, using a fake front end that records
 * connection errors for the test to read back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/fake_frontend.h"

TEST(FrontEndServices, ErrorServicesFormatTheirText)
{
    FakeFrontEnd fe;
    fatal_connection_error("Network error: %s (%d)", "Connection refused", 111);
    ASSERT_EQ(fe.connection_errors.size(), 1u);
    EXPECT_EQ(fe.connection_errors[0], "Network error: Connection refused (111)");

    // At 2001 characters with the exclamation mark, the message shows that long text is not cut.
    std::string longer(2000, 'x');
    fatal_connection_error("%s!", longer.c_str());
    EXPECT_EQ(fe.connection_errors[1], longer + "!");
}

TEST(FrontEndServices, LocalTimeFieldsAreInRange)
{
    FakeFrontEnd fe;
    LocalTime t = fe.local_time();
    EXPECT_GE(t.year, 100);  // after 2000
    EXPECT_LT(t.month, 12);
    EXPECT_GE(t.day, 1);
    EXPECT_EQ(t.dst, -1);
}

namespace {
// None unsets the variable.
void set_display(const char* value)
{
#ifdef _WIN32
    _putenv_s("DISPLAY", value ? value : "");
#else
    if (value)
        setenv("DISPLAY", value, 1);
    else
        unsetenv("DISPLAY");
#endif
}
}  // namespace

TEST(FrontEndServices, DefaultXDisplayIsTheDisplayVariable)
{
    FakeFrontEnd fe;
    // getenv's pointer may go stale once the variable changes, so the text is copied before
    // set_display runs.
    const char* saved = std::getenv("DISPLAY");
    std::optional<std::string> kept = saved ? std::optional<std::string>(saved) : std::nullopt;
    set_display("localhost:10.0");
    // The qualified call runs the base class's own version, bypassing virtual dispatch.
    EXPECT_EQ(fe.FrontEndServices::x11_default_display(), "localhost:10.0");
    set_display(nullptr);
    EXPECT_EQ(fe.FrontEndServices::x11_default_display(), std::nullopt);
    set_display(kept ? kept->c_str() : nullptr);
}
