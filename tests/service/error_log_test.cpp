// The error log's entries, its own rotation failures, the file helpers and
// the log directory setting.
#include <fcntl.h>

#include <cerrno>
#include <functional>
#include <regex>
#include <string>

#include "log_test_support.h"

namespace {

// A stream that takes every write, stands at the position it was given plus
// what it took, and fails to close, like a file whose last flush hits a
// full disk.
long failingPosition;
ssize_t TakeAll(void*, const char*, size_t n)
{
    failingPosition += static_cast<long>(n);
    return static_cast<ssize_t>(n);
}
int StandAt(void*, off64_t* offset, int)
{
    *offset = failingPosition;
    return 0;
}
int FailClose(void*)
{
    errno = EIO;
    return -1;
}
FILE* OpenFailingClose(long position)
{
    failingPosition = position;
    cookie_io_functions_t io = {nullptr, TakeAll, StandAt, FailClose};
    return fopencookie(nullptr, "w", io);
}

std::string Code(int ec) { return std::to_string(ec); }

using ErrorLog = LogTest;

TEST_F(ErrorLog, EntriesHaveTheirCategoryCodeMessageAndOption)
{
    struct Case {
        void (*report)();
        const char* rest;
    };
    const Case cases[] = {
        {[] { ErrMsg("Can not open file", "/data/x.log", 2); },
         "CRITICAL ERROR.    CODE: 2\nCan not open file </data/x.log>\n\n"},
        {[] { ErrMsg("Error in socket", nullptr, -1); },
         "CRITICAL ERROR.    CODE: -1\nError in socket <n/a>\n\n"},
        {[] { WrnMsg("Low disk", "sda1"); }, "WARNING MESSAGE.   CODE: -1\nLow disk <sda1>\n\n"},
        {[] { InfMsg("Started", nullptr); }, "INFORMATION.       CODE: -1\nStarted <n/a>\n\n"},
        // A message ending in a newline puts the option on a line of its own.
        {[] { ErrMsg("Error in 'connect'\n", "radar", 111); },
         "CRITICAL ERROR.    CODE: 111\nError in 'connect'\n <radar>\n\n"},
    };
    for (bool toFile : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(toFile ? "file: " : "stdout: ") + c.rest);
            time_t t0 = time(nullptr);
            std::string text;
            if (toFile) {
                ErrorLogFile = OpenLog("error.log");
                ASSERT_NE(ErrorLogFile, nullptr);
                c.report();
                fclose(ErrorLogFile);
                ErrorLogFile = nullptr;
                text = ReadFrom(Path("error.log"));
                remove(Path("error.log").c_str());
            } else {
                BeginCapture();
                c.report();
                text = EndCapture();
            }
            time_t t1 = time(nullptr);
            EXPECT_TRUE(IsEntry(text, t0, t1, c.rest));
            // "CODE:" stands in one column for every category.
            EXPECT_EQ(text.find("CODE:"), TIME_PREFIX + 19);
        }
    }
}

TEST_F(ErrorLog, TimeTextHasTheCtimeLayoutClosedByABracket)
{
    BeginCapture();
    InfMsg("x", nullptr);
    std::string text = EndCapture();
    const std::regex layout(R"(\[(Mon|Tue|Wed|Thu|Fri|Sat|Sun) )"
                            R"((Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) )"
                            R"(( [1-9]|[12][0-9]|3[01]) [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}\] )");
    EXPECT_TRUE(std::regex_search(text.substr(0, TIME_PREFIX), layout,
                                  std::regex_constants::match_continuous))
        << text;
}

TEST_F(ErrorLog, FatalReportIsWrittenAndEndsTheProcessWithStatusOne)
{
    std::string path = Path("error.log");
    time_t t0 = time(nullptr);
    EXPECT_EXIT(
        {
            ErrorLogFile = fopen(path.c_str(), "at");
            FtlMsg("Lost the radar", "rdsrv");
        },
        ::testing::ExitedWithCode(1), "");
    time_t t1 = time(nullptr);
    // The entry reached the file: exit(1) flushed the unflushed stream.
    EXPECT_TRUE(IsEntry(ReadFrom(path), t0, t1, "FATAL ERROR.       CODE: -1\nLost the radar <rdsrv>\n\n"));
}

// The reports of the error log's own rotation go to standard output, from
// the rotating call itself; the call must neither block on mtx_errlog nor
// touch the stream it closed (AddressSanitizer would see that).
TEST_F(ErrorLog, OwnRotationReportsGoToStandardOutput)
{
    std::string live = Path("error.log");

    {
        SCOPED_TRACE("close fails");
        FILE* seed = OpenLog("error.log");
        ASSERT_NE(seed, nullptr);
        fputs("old\n", seed);
        fclose(seed);
        ErrorLogFile = OpenFailingClose(ROTATE_AT);
        ASSERT_NE(ErrorLogFile, nullptr);
        time_t t0 = time(nullptr);
        BeginCapture();
        WrnMsg("disk full", nullptr);
        std::string printed = EndCapture();
        EXPECT_TRUE(IsEntry(printed, t0, time(nullptr),
                            "CRITICAL ERROR.    CODE: " + Code(EIO) + "\nCan not close file <" + live + ">\n\n"));
        // The rotation went on: the old live file is the backup, and the
        // reopened live file takes the next entry.
        EXPECT_EQ(ReadFrom(Path("error.bak")), "old\n");
        ASSERT_NE(ErrorLogFile, nullptr);
        InfMsg("after", nullptr);
        fflush(ErrorLogFile);
        EXPECT_TRUE(IsEntry(ReadFrom(live), t0, time(nullptr), "INFORMATION.       CODE: -1\nafter <n/a>\n\n"));
        fclose(ErrorLogFile);
        ErrorLogFile = nullptr;
        remove(live.c_str());
        remove(Path("error.bak").c_str());
    }
    {
        SCOPED_TRACE("rename fails: the backup is a non-empty folder");
        ASSERT_EQ(mkdir(Path("error.bak").c_str(), 0700), 0);
        FILE* keep = fopen(Path("error.bak/keep").c_str(), "w");
        ASSERT_NE(keep, nullptr);
        fclose(keep);
        ErrorLogFile = OpenLog("error.log");
        ASSERT_NE(ErrorLogFile, nullptr);
        GrowTo(ErrorLogFile, ROTATE_AT);
        time_t t0 = time(nullptr);
        BeginCapture();
        WrnMsg("w1", nullptr);
        WrnMsg("w2", nullptr); // still above the threshold: tries again, unreported
        std::string printed = EndCapture();
        time_t t1 = time(nullptr);
        const std::string report = "CRITICAL ERROR.    CODE: " + Code(EISDIR) + "\nError in 'rename':  <" + live + ">\n\n";
        EXPECT_TRUE(IsEntry(printed, t0, t1, report));
        // The same full file was reopened and holds both entries.
        ASSERT_NE(ErrorLogFile, nullptr);
        fflush(ErrorLogFile);
        const std::string w = "WARNING MESSAGE.   CODE: -1\nw1 <n/a>\n\n";
        EXPECT_EQ(FileSize(live), ROTATE_AT + 2 * static_cast<long>(TIME_PREFIX + w.size()));
    }
    {
        SCOPED_TRACE("reopen fails: the log directory is missing");
        fclose(ErrorLogFile);
        std::string elsewhere = Scratch("elsewhere.log");
        ErrorLogFile = fopen(elsewhere.c_str(), "at");
        ASSERT_NE(ErrorLogFile, nullptr);
        GrowTo(ErrorLogFile, ROTATE_AT);
        std::string missing = Scratch("missing/");
        SetLogDir(missing.c_str());
        time_t t0 = time(nullptr);
        BeginCapture();
        WrnMsg("last in file", nullptr);
        bool noneAfter = ErrorLogFile == nullptr;
        InfMsg("on stdout", nullptr);
        std::string printed = EndCapture();
        time_t t1 = time(nullptr);
        EXPECT_TRUE(noneAfter);
        const std::string renameReport = "CRITICAL ERROR.    CODE: " + Code(ENOENT) + "\nError in 'rename':  <" + missing + "error.log>\n\n";
        const std::string openReport = "CRITICAL ERROR.    CODE: " + Code(ENOENT) + "\nCan not open file <" + missing + "error.log>\n\n";
        const std::string after = "INFORMATION.       CODE: -1\non stdout <n/a>\n\n";
        ASSERT_EQ(printed.size(), 3 * TIME_PREFIX + renameReport.size() + openReport.size() + after.size());
        size_t second = TIME_PREFIX + renameReport.size();
        size_t third = second + TIME_PREFIX + openReport.size();
        EXPECT_TRUE(IsEntry(printed.substr(0, second), t0, t1, renameReport));
        EXPECT_TRUE(IsEntry(printed.substr(second, third - second), t0, t1, openReport));
        EXPECT_TRUE(IsEntry(printed.substr(third), t0, t1, after));
        EXPECT_TRUE(IsEntry(ReadFrom(elsewhere, ROTATE_AT), t0, t1, "WARNING MESSAGE.   CODE: -1\nlast in file <n/a>\n\n"));
    }
}

TEST_F(ErrorLog, TooLongLogDirectoryIsRefusedNotCutAndReportedOncePerLog)
{
    std::string longDir = root + std::string(300, 'd') + "/";
    SetLogDir(longDir.c_str());
    std::string ownFile = Scratch("own.log");
    time_t t0 = time(nullptr);

    // A channel keeps its stream; its file grows on.
    Rs232LogFile = fopen(ownFile.c_str(), "at");
    ASSERT_NE(Rs232LogFile, nullptr);
    GrowTo(Rs232LogFile, ROTATE_AT);
    FILE* kept = Rs232LogFile;
    BeginCapture();
    Cmd232Msg("ATZ", nullptr);
    Cmd232Msg("ATI", nullptr); // tries again: reported once per log
    std::string channel = EndCapture();
    EXPECT_TRUE(IsEntry(channel, t0, time(nullptr), "CRITICAL ERROR.    CODE: -1\nLog path too long <rs232.log>\n\n"));
    EXPECT_EQ(Rs232LogFile, kept);

    // The error log's own rotation reports it on standard output.
    ErrorLogFile = fopen(Scratch("errors.log").c_str(), "at");
    ASSERT_NE(ErrorLogFile, nullptr);
    GrowTo(ErrorLogFile, ROTATE_AT);
    kept = ErrorLogFile;
    BeginCapture();
    InfMsg("x", nullptr);
    InfMsg("y", nullptr);
    std::string own = EndCapture();
    EXPECT_TRUE(IsEntry(own, t0, time(nullptr), "CRITICAL ERROR.    CODE: -1\nLog path too long <error.log>\n\n"));
    EXPECT_EQ(ErrorLogFile, kept);
    fclose(ErrorLogFile);
    ErrorLogFile = nullptr;

    // The radar data log opens nothing.
    BeginCapture();
    Change_RadarLogFile();
    Change_RadarLogFile();
    std::string radar = EndCapture();
    EXPECT_TRUE(std::regex_match(radar, std::regex(R"(\[.{24}\] CRITICAL ERROR\.    CODE: -1\nLog path too long <[0-9]+\.log>\n\n)")))
        << radar;
    EXPECT_EQ(RadarLogFile, nullptr);

    EXPECT_FALSE(Exists(longDir));
    EXPECT_TRUE(Listing().empty());
}

TEST_F(ErrorLog, LogDirectoryIsSetByTheProgramNotTheEnvironment)
{
    struct Case {
        const char* value; // null: the default again
        const char* expected;
    };
    const Case cases[] = {
        {nullptr, "/home/ops/WORK/OBS/Logs/"},
        {"", "/home/ops/WORK/OBS/Logs/"},
        {"/srv/logs", "/srv/logs/"},
        {"/srv/logs/", "/srv/logs/"},
        {"rel", "rel/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "(null)");
        SetLogDir(c.value);
        ASSERT_NE(LogDirectory(), nullptr);
        EXPECT_STREQ(LogDirectory(), c.expected);
    }
    // The service never reads the environment: a setting there is the
    // program's to read and hand over.
    SetLogDir(nullptr);
    ASSERT_EQ(setenv("ATTNWATCH_LOG_DIR", "/from/the/environment", 1), 0);
    EXPECT_STREQ(LogDirectory(), "/home/ops/WORK/OBS/Logs/");
    unsetenv("ATTNWATCH_LOG_DIR");
    std::string huge(5000, 'h');
    SetLogDir(huge.c_str());
    EXPECT_EQ(LogDirectory(), nullptr);
}

TEST_F(ErrorLog, GeneralErrorTextsAndTheirNames)
{
    const struct {
        const char* numbered;
        const char* named;
        const char* expected;
    } cases[] = {
        {str_msg1, str_can_not_open_file, "Can not open file"},
        {str_msg2, str_can_not_close_file, "Can not close file"},
        {str_msg3, str_can_not_create_thread, "Can not create thread"},
        {str_msg4, str_can_not_destroy_thread, "Can not destroy thread"},
        {str_msg5, str_can_not_set_thread_priority, "Can not set thread priority"},
        {str_msg6, str_can_not_allocate_memory, "Can not allocate memory"},
        {str_msg7, str_can_not_open_card_driver, "Can not open card driver"},
        {str_msg8, str_write_file_error, "Write file error"},
        {str_msg9, str_read_file_error, "Read file error"},
        {str_msg10, str_error_in_file, "Error in file"},
        {str_msg11, str_com_port_error, "COM port error"},
        {str_msg12, str_error_in_socket, "Error in socket"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(c.numbered, c.expected);
        EXPECT_EQ(c.named, c.numbered) << c.expected; // the very array, not a copy
    }
}

// ---- the journal's priorities --------------------------------------------------

// Standard output made the journal, as systemd names it: JOURNAL_STREAM is
// the device and inode of the captured output's file.
class JournalPriorities : public LogTest {
protected:
    void BeginJournal()
    {
        BeginCapture();
        struct stat st;
        ASSERT_EQ(fstat(1, &st), 0);
        std::string named = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
        ASSERT_EQ(setenv("JOURNAL_STREAM", named.c_str(), 1), 0);
    }
    std::string EndJournal()
    {
        unsetenv("JOURNAL_STREAM");
        return EndCapture();
    }
    void TearDown() override
    {
        unsetenv("JOURNAL_STREAM");
        LogTest::TearDown();
    }
};

// The text without the prefix of every line; *unmarked counts the lines
// that lack it.
std::string WithoutPrefix(const std::string& text, const std::string& prefix, int* unmarked)
{
    std::string out;
    *unmarked = 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        std::string line = text.substr(at, end - at);
        if (line.compare(0, prefix.size(), prefix) == 0) {
            line.erase(0, prefix.size());
        } else {
            ++*unmarked;
        }
        out += line;
        at = end;
    }
    return out;
}

// Every line of an entry on standard output carries the priority of its
// kind when standard output is the journal, the empty line and the
// option's own line of a message that ends in a newline included.
TEST_F(JournalPriorities, EveryLineOfAnEntryOnTheJournalCarriesItsPriority)
{
    struct Case {
        const char* what;
        std::function<void()> write;
        const char* prefix;
        std::string rest; // the entry after "[time] ", without prefixes
    };
    char radarBuf[32] = "Z 12.5";
    const Case cases[] = {
        {"error", [] { ErrMsg("Error in 'connect'\n", "radar", 111); }, "<3>",
         "CRITICAL ERROR.    CODE: 111\nError in 'connect'\n <radar>\n\n"},
        {"warning", [] { WrnMsg("Low disk", "sda1"); }, "<4>", "WARNING MESSAGE.   CODE: -1\nLow disk <sda1>\n\n"},
        {"information", [] { InfMsg("Started", nullptr); }, "<6>", "INFORMATION.       CODE: -1\nStarted <n/a>\n\n"},
        {"channel", [] { CtlCmdMsg("START", "10.0.0.5"); }, "<6>", "SERVER COMMAND.  from 10.0.0.5\nSTART\n\n"},
        {"radar data", [&radarBuf] { Radar_Log_Msg(radarBuf, 6); }, "<6>", "Z 12.5\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        time_t t0 = time(nullptr);
        BeginJournal();
        c.write();
        std::string printed = EndJournal();
        int unmarked = 0;
        EXPECT_TRUE(IsEntry(WithoutPrefix(printed, c.prefix, &unmarked), t0, time(nullptr), c.rest)) << printed;
        EXPECT_EQ(unmarked, 0) << printed;
    }

    // A fatal report: critical, then the end of the process.
    std::string path = Scratch("fatal.out");
    EXPECT_EXIT(
        {
            FILE* out = freopen(path.c_str(), "w", stdout);
            struct stat st;
            if (out == nullptr || fstat(1, &st) != 0) {
                _exit(2);
            }
            std::string named = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
            setenv("JOURNAL_STREAM", named.c_str(), 1);
            FtlMsg("Lost the radar", nullptr);
        },
        ::testing::ExitedWithCode(1), "");
    int unmarked = 0;
    std::string fatal = WithoutPrefix(ReadFrom(path), "<2>", &unmarked);
    EXPECT_EQ(unmarked, 0) << ReadFrom(path);
    EXPECT_NE(fatal.find("FATAL ERROR.       CODE: -1\nLost the radar <n/a>\n\n"), std::string::npos) << fatal;
}

// The reports of the error log's own failures, which its rotation writes
// to standard output itself, are errors on the journal; the entry that
// crossed the threshold stays in the file without a prefix.
TEST_F(JournalPriorities, ErrorLogsOwnFailureIsAnErrorOnTheJournal)
{
    ErrorLogFile = fopen(Scratch("errors.log").c_str(), "at");
    ASSERT_NE(ErrorLogFile, nullptr);
    GrowTo(ErrorLogFile, ROTATE_AT);
    std::string longDir = root + std::string(300, 'd') + "/";
    SetLogDir(longDir.c_str());
    time_t t0 = time(nullptr);
    BeginJournal();
    InfMsg("crossing", nullptr);
    std::string printed = EndJournal();
    time_t t1 = time(nullptr);
    int unmarked = 0;
    EXPECT_TRUE(IsEntry(WithoutPrefix(printed, "<3>", &unmarked), t0, t1,
                        "CRITICAL ERROR.    CODE: -1\nLog path too long <error.log>\n\n"))
        << printed;
    EXPECT_EQ(unmarked, 0) << printed;
    fflush(ErrorLogFile);
    EXPECT_TRUE(IsEntry(ReadFrom(Scratch("errors.log"), ROTATE_AT), t0, t1, "INFORMATION.       CODE: -1\ncrossing <n/a>\n\n"));
}

// Where standard output is not the journal (JOURNAL_STREAM names another
// file), the entry goes out byte for byte as it is.
TEST_F(JournalPriorities, OutsideTheJournalEntriesAreUnchanged)
{
    std::string other = Scratch("other");
    FILE* f = fopen(other.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    struct stat st;
    ASSERT_EQ(stat(other.c_str(), &st), 0);
    std::string named = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    ASSERT_EQ(setenv("JOURNAL_STREAM", named.c_str(), 1), 0);
    time_t t0 = time(nullptr);
    BeginCapture();
    ErrMsg("Error in 'bind'", "port 5000", 98);
    std::string printed = EndCapture();
    EXPECT_TRUE(IsEntry(printed, t0, time(nullptr), "CRITICAL ERROR.    CODE: 98\nError in 'bind' <port 5000>\n\n")) << printed;
}

using FileHelpers = LogTest;

TEST_F(FileHelpers, FailedOpenIsReportedWithItsPathAndCloseGivesOneOrZeroUnreported)
{
    std::string missing = Path("missing/x.log");
    time_t t0 = time(nullptr);
    BeginCapture();
    FILE* none = OpenFileStream(missing.c_str(), "rt");
    std::string printed = EndCapture();
    EXPECT_EQ(none, nullptr);
    EXPECT_TRUE(IsEntry(printed, t0, time(nullptr),
                        "CRITICAL ERROR.    CODE: " + Code(ENOENT) + "\nCan not open file <" + missing + ">\n\n"));

    FILE* f = OpenFileStream(Path("x.log").c_str(), "wt");
    ASSERT_NE(f, nullptr);
    BeginCapture();
    int closedNull = CloseFileStream(nullptr);
    int closedFile = CloseFileStream(f);
    int closedFailing = CloseFileStream(OpenFailingClose(0));
    printed = EndCapture();
    EXPECT_EQ(closedNull, 1);
    EXPECT_EQ(closedFile, 1);
    EXPECT_EQ(closedFailing, 0);
    EXPECT_EQ(printed, ""); // closing never reports
}

// The mode letters beyond "r", "w", "a", "+", "b" and "t" that fopen takes:
// "x" opens only a file that does not exist yet, "e" keeps the descriptor
// from the programs this one starts. A mode fopen would refuse is refused.
TEST_F(FileHelpers, ExclusiveAndCloseOnExecModes)
{
    struct Case {
        const char* mode;
        bool exists; // the file is there before the opening
        int reportedErrno; // 0: opens
        bool closeOnExec;
    };
    const Case cases[] = {
        {"wx", false, 0, false},
        {"wx", true, EEXIST, false},
        {"w+x", true, EEXIST, false},
        {"ae", false, 0, true},
        {"wte", true, 0, true},
        {"at", true, 0, false},
        {"q", false, EINVAL, false},
    };
    const std::string path = Path("mode.log");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + (c.exists ? " on an existing file" : " on a new file"));
        remove(path.c_str());
        if (c.exists) {
            FILE* old = fopen(path.c_str(), "w");
            ASSERT_NE(old, nullptr);
            fputs("old\n", old);
            fclose(old);
        }
        time_t t0 = time(nullptr);
        BeginCapture();
        FILE* hF = OpenFileStream(path.c_str(), c.mode);
        std::string printed = EndCapture();
        if (c.reportedErrno != 0) {
            EXPECT_EQ(hF, nullptr);
            EXPECT_TRUE(IsEntry(printed, t0, time(nullptr),
                                "CRITICAL ERROR.    CODE: " + Code(c.reportedErrno) + "\nCan not open file <" + path + ">\n\n"));
            if (c.exists) {
                EXPECT_EQ(ReadFrom(path), "old\n"); // an exclusive opening empties nothing
            }
            continue;
        }
        ASSERT_NE(hF, nullptr);
        EXPECT_EQ(printed, "");
        int fdFlags = fcntl(fileno(hF), F_GETFD);
        EXPECT_EQ((fdFlags & FD_CLOEXEC) != 0, c.closeOnExec);
        fclose(hF);
    }
}

TEST_F(FileHelpers, FilePointerReadAndSet)
{
    struct Case {
        LONG offset;
        DWORD where;
        bool withRc;
        long position;
        int rc;
        int reportedErrno; // 0: no report
    };
    // Each case starts on a 10-byte file standing at position 5.
    const Case cases[] = {
        {4, 0, true, 4, 1, 0},
        {3, 1, true, 8, 1, 0},
        {-3, 2, true, 7, 1, 0},
        {20, 0, false, 20, 1, 0}, // a null rc still moves the position
        {-1, 0, true, 5, 0, EINVAL},
        {0, 7, true, 5, 0, EINVAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("offset " + std::to_string(c.offset) + " origin " + std::to_string(c.where));
        FILE* f = fopen(Path("pos.dat").c_str(), "w+");
        ASSERT_NE(f, nullptr);
        fputs("0123456789", f);
        ASSERT_EQ(fseek(f, 5, SEEK_SET), 0);
        int rc = -7;
        time_t t0 = time(nullptr);
        BeginCapture();
        long position = SetFilePointer(f, c.offset, c.where, c.withRc ? &rc : nullptr);
        long read = GetFilePointer(f);
        std::string printed = EndCapture();
        fclose(f);
        EXPECT_EQ(position, c.position);
        EXPECT_EQ(read, c.position);
        EXPECT_EQ(rc, c.withRc ? c.rc : -7);
        if (c.reportedErrno == 0) {
            EXPECT_EQ(printed, "");
        } else {
            EXPECT_TRUE(IsEntry(printed, t0, time(nullptr),
                                "CRITICAL ERROR.    CODE: " + Code(c.reportedErrno) + "\nError in file <n/a>\n\n"));
        }
    }

    // A pipe has no position: both fail with ESPIPE, each reported once.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    FILE* p = fdopen(fds[1], "w");
    ASSERT_NE(p, nullptr);
    int rc = -7;
    time_t t0 = time(nullptr);
    BeginCapture();
    long got = GetFilePointer(p);
    long set = SetFilePointer(p, 0, 0, &rc);
    std::string printed = EndCapture();
    fclose(p);
    close(fds[0]);
    EXPECT_EQ(got, -1);
    EXPECT_EQ(set, -1);
    EXPECT_EQ(rc, 0);
    const std::string report = "CRITICAL ERROR.    CODE: " + Code(ESPIPE) + "\nError in file <n/a>\n\n";
    ASSERT_EQ(printed.size(), 2 * (TIME_PREFIX + report.size()));
    EXPECT_TRUE(IsEntry(printed.substr(0, printed.size() / 2), t0, time(nullptr), report));
    EXPECT_TRUE(IsEntry(printed.substr(printed.size() / 2), t0, time(nullptr), report));
}

TEST_F(FileHelpers, SwapReplacesTheBackupAndReopensAnEmptyLiveFile)
{
    std::string live = Path("rs232.log");
    std::string backup = Path("rs232.bak");
    FILE* old = fopen(backup.c_str(), "w");
    ASSERT_NE(old, nullptr);
    fputs("stale backup\n", old);
    fclose(old);
    FILE* f = fopen(live.c_str(), "at");
    ASSERT_NE(f, nullptr);
    fputs("live entries\n", f); // still in the stream's buffer

    FILE* reopened = SwapLogFiles(f, live.c_str(), backup.c_str());
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(ReadFrom(backup), "live entries\n");
    EXPECT_EQ(FileSize(live), 0);
    fputs("next\n", reopened);
    fclose(reopened);
    EXPECT_EQ(ReadFrom(live), "next\n");

    // A failed close is reported with the live path, and the swap goes on.
    time_t t0 = time(nullptr);
    BeginCapture();
    reopened = SwapLogFiles(OpenFailingClose(0), live.c_str(), backup.c_str());
    std::string printed = EndCapture();
    ASSERT_NE(reopened, nullptr);
    fclose(reopened);
    EXPECT_TRUE(IsEntry(printed, t0, time(nullptr),
                        "CRITICAL ERROR.    CODE: " + Code(EIO) + "\nCan not close file <" + live + ">\n\n"));
    EXPECT_EQ(ReadFrom(backup), "next\n");
}

} // namespace
