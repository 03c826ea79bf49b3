// The settings of the client as a run reads them, once at its start: each
// unset or empty variable gives the default that settings.h documents, a
// given value its parsed form, and a refused one is kept for the run to say
// where it checks them, nothing printed at the read.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "files.h"
#include "settings.h"

namespace {

const char* const VARS[] = {"ATTNWATCH_ATTN_TIMEOUT", "ATTNWATCH_SWITCH_WAIT", "ATTNWATCH_LEVEL_IN",
                            "ATTNWATCH_LEVEL_OUT", "ATTNWATCH_KEEPALIVE", "ATTNWATCH_ANSWER_TIMEOUT",
                            "ATTNWATCH_METRICS_FILE"};

class Settings : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (const char* v : VARS)
            unsetenv(v);
    }
};

void ExpectDefaults(const CLIENT_SETTINGS& s)
{
    EXPECT_EQ(s.attn_timeout_s, 30.0);
    EXPECT_EQ(s.switch_wait_s, 60.0);
    EXPECT_EQ(s.level.in, 83.0);
    EXPECT_EQ(s.level.out, 68.0);
    EXPECT_EQ(s.keepalive.idle, 60);
    EXPECT_EQ(s.keepalive.interval, 10);
    EXPECT_EQ(s.keepalive.count, 6);
    EXPECT_EQ(s.answer_timeout.seconds, 30.0);
    EXPECT_STREQ(s.answer_timeout.text, "30");
    EXPECT_EQ(s.metrics_file, nullptr);
    EXPECT_EQ(s.refusal.var, nullptr);
}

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
        CLIENT_SETTINGS s;
        ASSERT_EQ(ReadSettings(&s), 0);
        ExpectDefaults(s);
    }
    ExpectDefaults(DefaultSettings());
}

TEST_F(Settings, GivenValuesParsed)
{
    setenv("ATTNWATCH_ATTN_TIMEOUT", "0.5", 1);
    setenv("ATTNWATCH_SWITCH_WAIT", "2.5", 1);
    setenv("ATTNWATCH_LEVEL_IN", "85.5", 1);
    setenv("ATTNWATCH_LEVEL_OUT", "-15.5", 1);
    setenv("ATTNWATCH_KEEPALIVE", "5,2,3", 1);
    setenv("ATTNWATCH_ANSWER_TIMEOUT", "1.25", 1);
    setenv("ATTNWATCH_METRICS_FILE", "/tmp/m.prom", 1);
    CLIENT_SETTINGS s;
    ASSERT_EQ(ReadSettings(&s), 0);
    EXPECT_EQ(s.attn_timeout_s, 0.5);
    EXPECT_EQ(s.switch_wait_s, 2.5);
    EXPECT_EQ(s.level.in, 85.5);
    EXPECT_EQ(s.level.out, -15.5);
    EXPECT_EQ(s.keepalive.idle, 5);
    EXPECT_EQ(s.keepalive.interval, 2);
    EXPECT_EQ(s.keepalive.count, 3);
    EXPECT_EQ(s.answer_timeout.seconds, 1.25);
    EXPECT_STREQ(s.answer_timeout.text, "1.25");
    EXPECT_STREQ(s.metrics_file, "/tmp/m.prom");
}

// The first refused setting in the table's order is kept with its words;
// the read itself prints nothing.
TEST_F(Settings, FirstRefusalKeptAndNothingPrinted)
{
    setenv("ATTNWATCH_LEVEL_IN", "abc", 1);
    setenv("ATTNWATCH_KEEPALIVE", "x", 1);
    CLIENT_SETTINGS s;
    ts::StdoutCapture cap;
    int rc = ReadSettings(&s);
    std::string printed = cap.Finish();
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(printed, "");
    ASSERT_NE(s.refusal.var, nullptr);
    EXPECT_STREQ(s.refusal.var, "ATTNWATCH_LEVEL_IN");
    EXPECT_EQ(s.refusal.why, "abc is not a level in decimal dB");

    // A step too small is the out threshold's refusal.
    setenv("ATTNWATCH_LEVEL_IN", "80", 1);
    setenv("ATTNWATCH_LEVEL_OUT", "75", 1);
    unsetenv("ATTNWATCH_KEEPALIVE");
    ASSERT_EQ(ReadSettings(&s), -1);
    EXPECT_STREQ(s.refusal.var, "ATTNWATCH_LEVEL_OUT");
    EXPECT_EQ(s.refusal.why, "75 is not at least the attenuator's step of 10 dB below ATTNWATCH_LEVEL_IN 80");
}

} // namespace
