// The simulated U12 driver called directly: what it reads from and writes to
// its state file, and the calls it refuses.

#include "u12driver.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "files.h"

#include <cmath>
#include <cstdlib>

namespace {

constexpr float kUntouched = -7.0f;  // sentinel in the driver's output arguments

class U12Sim : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir_.path().empty());
        setenv("U12SIM_STATE", StatePath().c_str(), 1);
    }
    void TearDown() override { unsetenv("U12SIM_STATE"); }

    std::string StatePath() const { return dir_.File("u12.state"); }
    // Writes the state file, or removes it for nullptr (unplugged device).
    void SetState(const char *text)
    {
        unlink(StatePath().c_str());
        if (text != nullptr) {
            ASSERT_EQ(ts::WriteFile(StatePath(), text), 0);
        }
    }
    // The state file's contents; "<missing>" when there is none.
    std::string State() const
    {
        return access(StatePath().c_str(), F_OK) == 0 ? ts::ReadFile(StatePath()) : "<missing>";
    }
    std::vector<std::string> Names() const { return ts::FileNames(dir_.path()); }

    ts::TempDir dir_{"u12test."};
};

TEST_F(U12Sim, InputReadsListedVoltageAndTakesDeviceOnlyByKnownId)
{
    SetState("# comment\n\n  AI0\t-1.5 \nAI5 1\nAI5 2.9815\nAI7 12.5\nAO0 4\n");
    struct Case {
        U12Int startId;
        U12Int channel;
        float volts;
        U12Int overVoltage;
    };
    const Case cases[] = {
        {-1, 0, -1.5f, 0},     // blanks around the pair
        {-1, 5, 2.9815f, 0},   // the later of two lines
        {0, 5, 2.9815f, 0},    // the simulated device's own identifier
        {-1, 3, 0.0f, 0},      // not listed
        {-1, 7, 12.5f, 1},     // beyond the +-10 V input range
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.channel);
        U12Int id = c.startId;
        U12Int over = -7;
        float volts = kUntouched;
        EXPECT_EQ(EAnalogIn(&id, 0, c.channel, 0, &over, &volts), 0);
        EXPECT_EQ(volts, c.volts);
        EXPECT_EQ(over, c.overVoltage);
        EXPECT_EQ(id, 0);
    }
}

TEST_F(U12Sim, RefusedInputWritesNothing)
{
    const char *const valid = "AI5 2.9815\n";
    struct Case {
        const char *state;  // nullptr: no state file
        U12Int id;
        U12Int demo;
        U12Int channel;
        U12Int gain;
        U12Int rc;
    };
    const Case cases[] = {
        {valid, -1, 0, -1, 0, 16},
        {valid, -1, 0, 8, 0, 16},     // differential pairs are not simulated
        {valid, -1, 1, 8, 0, 16},     // checked in demo mode too
        {valid, -1, 0, 5, 1, 17},
        {valid, -1, 0, 5, -1, 17},
        {nullptr, -1, 0, 5, 0, 2},
        {valid, 3, 0, 5, 0, 2},       // no such device
        {"AI5 abc\n", -1, 0, 5, 0, 2},
        {"AI5 1 2\n", -1, 0, 5, 0, 2},
        {"AI5 nan\n", -1, 0, 5, 0, 2},
        {"AI8 1\n", -1, 0, 5, 0, 2},
        {"AI5\n", -1, 0, 5, 0, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.state ? c.state : "no file") << " id " << c.id
                                        << " demo " << c.demo << " channel " << c.channel
                                        << " gain " << c.gain);
        SetState(c.state);
        U12Int id = c.id;
        U12Int over = -7;
        float volts = kUntouched;
        EXPECT_EQ(EAnalogIn(&id, c.demo, c.channel, c.gain, &over, &volts), c.rc);
        EXPECT_EQ(volts, kUntouched);
        EXPECT_EQ(over, -7);
        EXPECT_EQ(id, c.id);
    }
}

TEST_F(U12Sim, OutputRewritesOnlyTheOutputLinesInOneRename)
{
    SetState("# mast\nAI5 2.9815\nAO1 3.0\n\n");
    ASSERT_EQ(chmod(StatePath().c_str(), 0640), 0);
    struct Case {
        float ao0;
        float ao1;
        const char *state;
    };
    const Case cases[] = {
        {1.25f, 4.5f, "# mast\nAI5 2.9815\nAO1 4.5000\n\nAO0 1.2500\n"},
        {0.0f, 5.0f, "# mast\nAI5 2.9815\nAO1 5.0000\n\nAO0 0.0000\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.state);
        U12Int id = -1;
        EXPECT_EQ(EAnalogOut(&id, 0, c.ao0, c.ao1), 0);
        EXPECT_EQ(id, 0);
        EXPECT_EQ(State(), c.state);
        EXPECT_EQ(Names(), std::vector<std::string>{"u12.state"});
        struct stat st;
        ASSERT_EQ(stat(StatePath().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
    }
    U12Int id = 0;
    U12Int over = -7;
    float volts = kUntouched;
    EXPECT_EQ(EAnalogIn(&id, 0, 5, 0, &over, &volts), 0);
    EXPECT_EQ(volts, 2.9815f);
}

TEST_F(U12Sim, RefusedOutputLeavesTheFileAsItWas)
{
    const char *const valid = "AI5 2.9815\nAO0 1.0\nAO1 2.0\n";
    struct Case {
        const char *state;  // nullptr: no state file
        U12Int id;
        float ao0;
        float ao1;
        U12Int rc;
    };
    const Case cases[] = {
        {valid, -1, 5.01f, 0.0f, 19},
        {valid, -1, 0.0f, 5.01f, 19},
        {valid, -1, -0.01f, 0.0f, 19},
        {valid, -1, std::nanf(""), 0.0f, 19},
        {nullptr, -1, 5.0f, 5.0f, 2},
        {valid, 3, 5.0f, 5.0f, 2},
        {"AO0 five\n", -1, 5.0f, 5.0f, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.state ? c.state : "no file") << " id " << c.id
                                        << " " << c.ao0 << " " << c.ao1);
        SetState(c.state);
        U12Int id = c.id;
        EXPECT_EQ(EAnalogOut(&id, 0, c.ao0, c.ao1), c.rc);
        EXPECT_EQ(id, c.id);
        EXPECT_EQ(State(), c.state ? c.state : "<missing>");
        EXPECT_EQ(Names().size(), c.state ? 1u : 0u);
    }
}

TEST_F(U12Sim, DemoModeNeedsNoDeviceAndTouchesNoState)
{
    const char *const state = "AI5 2.9815\nAO0 1.0\nAO1 2.0\n";
    for (const char *text : {state, static_cast<const char *>(nullptr)}) {
        SCOPED_TRACE(text ? "device present" : "no device");
        SetState(text);
        U12Int id = -1;
        U12Int over = -7;
        float volts = kUntouched;
        EXPECT_EQ(EAnalogIn(&id, 1, 5, 0, &over, &volts), 0);
        EXPECT_EQ(volts, 2.5f);
        EXPECT_EQ(over, 0);
        EXPECT_EQ(EAnalogOut(&id, 1, 5.0f, 5.0f), 0);
        EXPECT_EQ(id, -1);
        EXPECT_EQ(State(), text ? text : "<missing>");
    }
}

// The state text with a comment line in front that makes it size bytes long.
std::string PaddedTo(std::size_t size, const std::string &pairs)
{
    return "#" + std::string(size - pairs.size() - 2, 'x') + "\n" + pairs;
}

// A state file is read only up to 65536 bytes, and a rewrite that would make
// it longer is refused, so that the device stays readable.
TEST_F(U12Sim, StateFileIsReadAndWrittenUpTo65536Bytes)
{
    const char *const withOutputs = "AI5 2.9815\nAO0 1.0000\nAO1 2.0000\n";
    const char *const inputsOnly = "AI5 2.9815\n";
    struct Case {
        std::size_t size;   // of the state file, padded with a comment
        const char *pairs;
        U12Int inRc;
        U12Int outRc;
        const char *pairsAfter;  // after EAnalogOut to 5 V
    };
    const Case cases[] = {
        {65536, withOutputs, 0, 0, "AI5 2.9815\nAO0 5.0000\nAO1 5.0000\n"},
        {65537, withOutputs, 2, 2, withOutputs},
        {65536, inputsOnly, 0, 2, inputsOnly},  // the rewrite would append AO0, AO1
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " bytes: " << c.pairs);
        const std::string state = PaddedTo(c.size, c.pairs);
        ASSERT_EQ(state.size(), c.size);
        SetState(state.c_str());
        U12Int id = -1;
        U12Int over = -7;
        float volts = kUntouched;
        EXPECT_EQ(EAnalogIn(&id, 0, 5, 0, &over, &volts), c.inRc);
        EXPECT_EQ(volts, c.inRc == 0 ? 2.9815f : kUntouched);
        id = -1;
        EXPECT_EQ(EAnalogOut(&id, 0, 5.0f, 5.0f), c.outRc);
        // Compared whole, shown by its end: the padding says nothing.
        const std::string after = State();
        EXPECT_TRUE(after == PaddedTo(c.size, c.pairsAfter))
            << after.size() << " bytes ending in\n" << after.substr(after.size() - std::min<std::size_t>(after.size(), 40));
        EXPECT_EQ(Names(), std::vector<std::string>{"u12.state"});
    }
}

TEST_F(U12Sim, UnsetStateVariableMeansNoDevice)
{
    SetState("AI5 2.9815\n");
    for (const char *value : {static_cast<const char *>(nullptr), ""}) {
        SCOPED_TRACE(value ? "empty" : "unset");
        if (value)
            setenv("U12SIM_STATE", value, 1);
        else
            unsetenv("U12SIM_STATE");
        U12Int id = -1;
        U12Int over = -7;
        float volts = kUntouched;
        EXPECT_EQ(EAnalogIn(&id, 0, 5, 0, &over, &volts), 2);
        EXPECT_EQ(volts, kUntouched);
        EXPECT_EQ(EAnalogOut(&id, 0, 5.0f, 5.0f), 2);
        EXPECT_EQ(State(), "AI5 2.9815\n");
    }
}

}  // namespace
