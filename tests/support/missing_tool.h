// For checks that need a program of the host (python3, openssl...). Where
// the tool is missing the test is skipped, except when CI is set: there
// every tool is meant to be installed, and a skip would turn the check
// off without anyone noticing, so it fails instead.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

inline bool missing_tool_is_failure()
{
    const char* ci = std::getenv("CI");
    return ci && *ci;
}

// Ends the test as GTEST_SKIP or, under CI, as FAIL does; one statement,
// so it sits safely under an if without braces.
#define SKIP_FOR_MISSING_TOOL(message)                                                                                 \
    return GTEST_MESSAGE_(missing_tool_is_failure() ? "missing tool (CI is set)" : "",                                 \
                          missing_tool_is_failure() ? ::testing::TestPartResult::kFatalFailure                         \
                                                    : ::testing::TestPartResult::kSkip)                                \
           << message
