// What the in-process tests of the client's frame processing share: the
// client's records cleared as before a run's first parameter block, with
// intensity and variance granted, MaxVar 6553500 (a raw variance v is v m/s
// exactly) and a dwell of 1.5 s; the averaging window empty; the run's
// settings the defaults, with stand-ins for the attenuator programs that
// note each start; the time zone UTC; and
// std::cout formatted as the initialization sequence leaves it.
#ifndef TESTS_ATTNWATCH_FRAME_FIXTURE_H
#define TESTS_ATTNWATCH_FRAME_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>

#include "attnwatch.h"
#include "averaging.h"
#include "report.h"
#include "files.h"
#include "journal.h"
#include "messages.h"

class FrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        tzset();
        SetOperatorTag(ATTNWATCH_TAG);
        // The run's settings as built by the test: the defaults, with the
        // stand-ins below as the attenuator programs.
        on_program = dir.File("on");
        off_program = dir.File("off");
        settings = DefaultSettings();
        settings.attn_on = on_program.c_str();
        settings.attn_off = off_program.c_str();
        ResetRun(settings);
        memset(static_cast<void*>(&IC), 0, sizeof IC);
        memset(static_cast<void*>(&RDC), 0, sizeof RDC);
        RDC.PIVDR = ts::PIV_INT | ts::PIV_VAR;
        IC.MaxVar = 6553500;
        IC.DTime = 1500000;
        InitAveraging(&avg);
        on_log = dir.File("on.log");
        off_log = dir.File("off.log");
        // Each start adds a line to the program's log.
        ASSERT_EQ(ts::WriteFile(dir.File("on"), "#!/bin/sh\necho on >> '" + on_log + "'\n", 0755), 0);
        ASSERT_EQ(ts::WriteFile(dir.File("off"), "#!/bin/sh\necho off >> '" + off_log + "'\n", 0755), 0);
        std::cout.flags(std::ios::fixed);
        std::cout.precision(2);
    }
    void TearDown() override
    {
        std::cout.flags(std::ios::dec | std::ios::skipws);
        std::cout.precision(6);
    }
    // How often the stand-in that writes log has started.
    int Starts(const std::string& log) { return (int)ts::SplitLines(ts::ReadFile(log)).size(); }

    ts::TempDir dir;
    std::string on_log, off_log;
    std::string on_program, off_program;
    CLIENT_SETTINGS settings;
    AVERAGING avg;
};

#endif
