// The settings of the client where the environment leaves them out: each
// unset or empty variable gives the default that settings.h documents.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "settings.h"

namespace {

const char* const VARS[] = {"ATTNWATCH_ATTN_TIMEOUT", "ATTNWATCH_SWITCH_WAIT", "ATTNWATCH_LEVEL_IN",
                            "ATTNWATCH_LEVEL_OUT", "ATTNWATCH_KEEPALIVE"};

class Settings : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (const char* v : VARS)
            unsetenv(v);
    }
};

TEST_F(Settings, DefaultsWhereUnsetOrEmpty)
{
    for (bool empty : {false, true}) {
        SCOPED_TRACE(empty ? "empty" : "unset");
        for (const char* v : VARS) {
            if (empty)
                setenv(v, "", 1);
            else
                unsetenv(v);
        }
        double limit = 0, wait = 0;
        ASSERT_EQ(LoadAttnTimeout(&limit), 0);
        EXPECT_EQ(limit, 30.0);
        ASSERT_EQ(LoadSwitchWait(&wait), 0);
        EXPECT_EQ(wait, 60.0);
        LEVEL_THRESHOLDS t = {0, 0};
        ASSERT_EQ(LoadLevelThresholds(&t), 0);
        EXPECT_EQ(t.in, 83.0);
        EXPECT_EQ(t.out, 68.0);
        KEEPALIVE ka = {0, 0, 0};
        ASSERT_EQ(LoadKeepalive(&ka), 0);
        EXPECT_EQ(ka.idle, 60);
        EXPECT_EQ(ka.interval, 10);
        EXPECT_EQ(ka.count, 6);
    }
}

} // namespace
