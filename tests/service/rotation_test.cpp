// Rotation of the error log and the four channel logs at the strict
// threshold, and a channel's rotation failures.
#include <cerrno>
#include <string>

#include "log_test_support.h"

namespace {

struct Log {
    const char* name;
    FILE** stream;
    const char* live;
    const char* backup;
    void (*write)(const char* msg);
    // The entry of msg after its time prefix, worked out from the format.
    std::string (*rest)(const std::string& msg);
};

const Log logs[] = {
    {"error", &ErrorLogFile, "error.log", "error.bak", [](const char* m) { WrnMsg(m, nullptr); },
     [](const std::string& m) { return "WARNING MESSAGE.   CODE: -1\n" + m + " <n/a>\n\n"; }},
    {"rs232", &Rs232LogFile, "rs232.log", "rs232.bak", [](const char* m) { Ans232Msg(m, "COM2"); },
     [](const std::string& m) { return "RS232 ANSWER.  \n" + m + " <COM2>\n\n"; }},
    {"network", &NetworkLogFile, "netsrv.log", "netsrv.bak", [](const char* m) { EvtNetMsg(m, nullptr); },
     [](const std::string& m) { return "NETWORK.\n" + m + " <n/a>\n\n"; }},
    {"control", &ControlLogFile, "srvctrl.log", "srvctrl.bak", [](const char* m) { CtlAnsMsg(m, "10.1.2.3"); },
     [](const std::string& m) { return "SERVER ANSWER.   to 10.1.2.3\n" + m + "\n\n"; }},
    {"server", &ServerLogFile, "rdsrv.log", "rdsrv.bak", [](const char* m) { EvtInfMsg(m, "rdsrv"); },
     [](const std::string& m) { return "SERVER MESSAGE. \n" + m + " <rdsrv>\n\n"; }},
};

void PrintTo(const Log& log, std::ostream* os) { *os << log.name; }

class Rotation : public LogTest, public ::testing::WithParamInterface<Log> {};

TEST_P(Rotation, StrictThresholdReplacesTheBackupAndLeavesOtherLogsAlone)
{
    const Log& log = GetParam();
    for (const Log& each : logs) {
        *each.stream = OpenLog(each.live);
        ASSERT_NE(*each.stream, nullptr);
    }
    FILE* stale = fopen(Path(log.backup).c_str(), "w");
    ASSERT_NE(stale, nullptr);
    fputs("stale backup\n", stale);
    fclose(stale);

    const std::string entryText = log.rest("crossing");
    const long entryLen = static_cast<long>(TIME_PREFIX + entryText.size());
    time_t t0 = time(nullptr);

    // Exactly at the threshold after the entry: nothing happens.
    GrowTo(*log.stream, ROTATE_AT - entryLen);
    log.write("crossing");
    ASSERT_NE(*log.stream, nullptr);
    fflush(*log.stream);
    EXPECT_EQ(FileSize(Path(log.live)), ROTATE_AT);
    EXPECT_EQ(ReadFrom(Path(log.backup)), "stale backup\n");

    // One byte more: rotated, the backup replaced and ending in that entry.
    GrowTo(*log.stream, ROTATE_AT - entryLen + 1);
    log.write("crossing");
    time_t t1 = time(nullptr);
    EXPECT_EQ(FileSize(Path(log.backup)), ROTATE_AT + 1);
    EXPECT_TRUE(IsEntry(ReadTail(Path(log.backup), static_cast<size_t>(entryLen)), t0, t1, entryText));
    EXPECT_EQ(FileSize(Path(log.live)), 0);

    // The reopened live file takes the next entry.
    ASSERT_NE(*log.stream, nullptr);
    log.write("next");
    fflush(*log.stream);
    EXPECT_TRUE(IsEntry(ReadFrom(Path(log.live)), t0, time(nullptr), log.rest("next")));

    // The other logs: live files untouched and empty, no backups made.
    std::set<std::string> expected;
    for (const Log& each : logs) {
        expected.insert(each.live);
        if (*each.stream != nullptr) {
            fflush(*each.stream);
        }
        if (each.stream != log.stream) {
            EXPECT_EQ(FileSize(Path(each.live)), 0) << each.name;
        }
    }
    expected.insert(log.backup);
    EXPECT_EQ(Listing(), expected);
}

INSTANTIATE_TEST_SUITE_P(AllLogs, Rotation, ::testing::ValuesIn(logs),
                         [](const ::testing::TestParamInfo<Log>& info) { return std::string(info.param.name); });

// The stream a rotation reopens, and the radar data log's next file, get the
// buffering of the stream the program stored: a program that made its log
// line-buffered or unbuffered keeps it so after the first rotation.
TEST_P(Rotation, ReopenedStreamKeepsTheBufferingOfTheFirst)
{
    const Log& log = GetParam();
    for (const BufferMode& m : BUFFER_MODES) {
        SCOPED_TRACE(m.name);
        *log.stream = OpenLog(log.live);
        ASSERT_NE(*log.stream, nullptr);
        ASSERT_EQ(setvbuf(*log.stream, nullptr, m.mode, 0), 0);
        GrowTo(*log.stream, ROTATE_AT);
        log.write("crossing");
        ASSERT_NE(*log.stream, nullptr);
        ASSERT_TRUE(Exists(Path(log.backup))) << "no rotation";
        ExpectBuffering(*log.stream, m.mode);
        fclose(*log.stream);
        *log.stream = nullptr;
        remove(Path(log.live).c_str());
        remove(Path(log.backup).c_str());
    }
}

using ChannelRotationFailure = LogTest;

TEST_F(ChannelRotationFailure, FailedRenameIsReportedAndTheFullFileGoesOn)
{
    // rename onto a non-empty folder fails (even for root).
    ASSERT_EQ(mkdir(Path("rs232.bak").c_str(), 0700), 0);
    FILE* keep = fopen(Path("rs232.bak/keep").c_str(), "w");
    ASSERT_NE(keep, nullptr);
    fclose(keep);
    ErrorLogFile = fopen(Scratch("errors.log").c_str(), "at");
    ASSERT_NE(ErrorLogFile, nullptr);
    Rs232LogFile = OpenLog("rs232.log");
    ASSERT_NE(Rs232LogFile, nullptr);
    GrowTo(Rs232LogFile, ROTATE_AT);

    time_t t0 = time(nullptr);
    Cmd232Msg("ATZ", nullptr);
    Cmd232Msg("ATI", nullptr); // still past the threshold: tried again, unreported
    time_t t1 = time(nullptr);

    ASSERT_NE(Rs232LogFile, nullptr);
    fflush(Rs232LogFile);
    fflush(ErrorLogFile);
    const std::string atz = "RS232 COMMAND. \nATZ <n/a>\n\n";
    const std::string ati = "RS232 COMMAND. \nATI <n/a>\n\n";
    std::string tail = ReadFrom(Path("rs232.log"), ROTATE_AT);
    ASSERT_EQ(tail.size(), 2 * (TIME_PREFIX + atz.size()));
    EXPECT_TRUE(IsEntry(tail.substr(0, tail.size() / 2), t0, t1, atz));
    EXPECT_TRUE(IsEntry(tail.substr(tail.size() / 2), t0, t1, ati));

    const std::string report = "CRITICAL ERROR.    CODE: " + std::to_string(EISDIR) +
                               "\nError in 'rename':  <" + Path("rs232.log") + ">\n\n";
    // Reported once: the second try fails the same way and says nothing.
    EXPECT_TRUE(IsEntry(ReadFrom(Scratch("errors.log")), t0, t1, report));
}

TEST_F(ChannelRotationFailure, LivePathThatCannotBeReopenedLeavesStandardOutput)
{
    ControlLogFile = fopen(Scratch("own.log").c_str(), "at");
    ASSERT_NE(ControlLogFile, nullptr);
    GrowTo(ControlLogFile, ROTATE_AT);
    std::string missing = Scratch("missing/");
    SetLogDir(missing.c_str());

    time_t t0 = time(nullptr);
    BeginCapture();
    CtlCmdMsg("STOP", "10.0.0.9");
    bool noneAfter = ControlLogFile == nullptr;
    CtlAnsMsg("OK", "10.0.0.9");
    std::string printed = EndCapture();
    time_t t1 = time(nullptr);

    EXPECT_TRUE(noneAfter);
    EXPECT_TRUE(IsEntry(ReadFrom(Scratch("own.log"), ROTATE_AT), t0, t1,
                        "SERVER COMMAND.  from 10.0.0.9\nSTOP\n\n"));
    // The error log has no file: its reports and then the channel's next
    // entry are on standard output, in that order.
    const std::string live = missing + "srvctrl.log";
    const std::string rename = "CRITICAL ERROR.    CODE: " + std::to_string(ENOENT) + "\nError in 'rename':  <" + live + ">\n\n";
    const std::string open = "CRITICAL ERROR.    CODE: " + std::to_string(ENOENT) + "\nCan not open file <" + live + ">\n\n";
    const std::string answer = "SERVER ANSWER.   to 10.0.0.9\nOK\n\n";
    ASSERT_EQ(printed.size(), 3 * TIME_PREFIX + rename.size() + open.size() + answer.size());
    size_t second = TIME_PREFIX + rename.size();
    size_t third = second + TIME_PREFIX + open.size();
    EXPECT_TRUE(IsEntry(printed.substr(0, second), t0, t1, rename));
    EXPECT_TRUE(IsEntry(printed.substr(second, third - second), t0, t1, open));
    EXPECT_TRUE(IsEntry(printed.substr(third), t0, t1, answer));
}

TEST_F(ChannelRotationFailure, UnreadablePositionNeverRotates)
{
    // A pipe has no position (ftell gives -1): the entry is written, and
    // neither a rotation nor a report follows.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ServerLogFile = fdopen(fds[1], "w");
    ASSERT_NE(ServerLogFile, nullptr);
    FILE* kept = ServerLogFile;
    time_t t0 = time(nullptr);
    BeginCapture();
    EvtInfMsg("Scan end", nullptr);
    std::string printed = EndCapture();
    EXPECT_EQ(printed, "");
    ASSERT_EQ(ServerLogFile, kept);
    fclose(ServerLogFile);
    ServerLogFile = nullptr;
    std::string piped = DrainAndClose(fds[0]);
    EXPECT_TRUE(IsEntry(piped, t0, time(nullptr), "SERVER MESSAGE. \nScan end <n/a>\n\n"));
    EXPECT_TRUE(Listing().empty());
}

} // namespace
