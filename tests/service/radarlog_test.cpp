// The radar data log: entries, files named by the Unix time, the strict
// change threshold and the same-second change that must not empty a file.
#include <cerrno>
#include <string>

#include "log_test_support.h"

namespace {

using RadarLog = LogTest;

std::string NameOf(time_t t) { return std::to_string(static_cast<unsigned long>(t)) + ".log"; }

// The one file in names that is named by a second of [t0, t1], or "".
std::string TimeNamed(const std::set<std::string>& names, time_t t0, time_t t1)
{
    for (time_t t = t0; t <= t1; ++t) {
        if (names.count(NameOf(t)) != 0) {
            return NameOf(t);
        }
    }
    return "";
}

TEST_F(RadarLog, WithoutAFileEntriesGoToStandardOutput)
{
    struct Case {
        const char* text;
        int cnt;
        const char* printed; // after "[time] "
    };
    const Case cases[] = {
        {"Z 12.5 dBZ", 10, "Z 12.5 dBZ\n"},
        {"", 0, "\n"},
        {"Z 12", 2, "Z \n"}, // only cnt bytes are the text
        {"AB\0CD", 5, "AB\n"}, // a NUL ends the text; the entry still ends its line
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.printed);
        char buf[16] = {};
        memcpy(buf, c.text, static_cast<size_t>(c.cnt));
        time_t t0 = time(nullptr);
        BeginCapture();
        Radar_Log_Msg(buf, c.cnt);
        std::string printed = EndCapture();
        EXPECT_TRUE(IsEntry(printed, t0, time(nullptr), c.printed));
        EXPECT_EQ(buf[c.cnt], '\n');
        EXPECT_EQ(buf[c.cnt + 1], '\0');
    }
    EXPECT_EQ(RadarLogFile, nullptr);
    EXPECT_TRUE(Listing().empty());
}

// On the journal every entry begins a line with its own prefix, also the
// one after an entry that a NUL cut short.
TEST_F(RadarLog, OnTheJournalEveryEntryBeginsItsLine)
{
    BeginCapture();
    struct stat st;
    ASSERT_EQ(fstat(1, &st), 0);
    std::string id = std::to_string((unsigned long long)st.st_dev) + ":" + std::to_string((unsigned long long)st.st_ino);
    setenv("JOURNAL_STREAM", id.c_str(), 1);
    char cut[16] = {'A', 'B', '\0', 'C', 'D'};
    Radar_Log_Msg(cut, 5);
    char whole[16] = "Z 12";
    Radar_Log_Msg(whole, 4);
    unsetenv("JOURNAL_STREAM");
    std::vector<std::string> lines = ts::SplitLines(EndCapture());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("<6>[", 0), 0u) << lines[0];
    EXPECT_EQ(lines[0].substr(lines[0].size() - 3), " AB");
    EXPECT_EQ(lines[1].rfind("<6>[", 0), 0u) << lines[1];
    EXPECT_EQ(lines[1].substr(lines[1].size() - 5), " Z 12");
}

TEST_F(RadarLog, ChangeBeginsAFileNamedByTheTime)
{
    time_t t0 = time(nullptr);
    Change_RadarLogFile();
    ASSERT_NE(RadarLogFile, nullptr);
    char buf[16] = "V 0.25";
    Radar_Log_Msg(buf, 6);
    time_t t1 = time(nullptr);
    std::set<std::string> names = Listing();
    ASSERT_EQ(names.size(), 1u);
    std::string name = TimeNamed(names, t0, t1);
    ASSERT_NE(name, "") << *names.begin();
    fflush(RadarLogFile);
    EXPECT_TRUE(IsEntry(ReadFrom(Path(name)), t0, t1, "V 0.25\n"));
}

TEST_F(RadarLog, StrictThresholdChangesToANewFile)
{
    std::string begun = Path("begun.log");
    RadarLogFile = fopen(begun.c_str(), "at");
    ASSERT_NE(RadarLogFile, nullptr);
    char buf[16] = "Z 30";
    const long entryLen = static_cast<long>(TIME_PREFIX + 5); // "Z 30\n"
    time_t t0 = time(nullptr);

    GrowTo(RadarLogFile, RADAR_CHANGE_AT - entryLen);
    Radar_Log_Msg(buf, 4);
    fflush(RadarLogFile);
    EXPECT_EQ(FileSize(begun), RADAR_CHANGE_AT);
    EXPECT_EQ(Listing(), std::set<std::string>{"begun.log"});

    GrowTo(RadarLogFile, RADAR_CHANGE_AT - entryLen + 1);
    Radar_Log_Msg(buf, 4);
    time_t t1 = time(nullptr);
    EXPECT_EQ(FileSize(begun), RADAR_CHANGE_AT + 1);
    EXPECT_TRUE(IsEntry(ReadTail(begun, static_cast<size_t>(entryLen)), t0, t1, "Z 30\n"));
    std::set<std::string> names = Listing();
    ASSERT_EQ(names.size(), 2u);
    names.erase("begun.log");
    std::string fresh = TimeNamed(names, t0, t1);
    ASSERT_NE(fresh, "") << *names.begin();
    EXPECT_EQ(FileSize(Path(fresh)), 0);

    char next[16] = "Z 31";
    Radar_Log_Msg(next, 4);
    ASSERT_NE(RadarLogFile, nullptr);
    fflush(RadarLogFile);
    EXPECT_TRUE(IsEntry(ReadFrom(Path(fresh)), t0, time(nullptr), "Z 31\n"));
}

// The next file of a change gets the buffering of the stream the program
// stored, as a rotated channel's live file does.
TEST_F(RadarLog, NextFileKeepsTheBufferingOfTheFirst)
{
    for (const BufferMode& m : BUFFER_MODES) {
        SCOPED_TRACE(m.name);
        RadarLogFile = OpenLog("begun.log");
        ASSERT_NE(RadarLogFile, nullptr);
        ASSERT_EQ(setvbuf(RadarLogFile, nullptr, m.mode, 0), 0);
        GrowTo(RadarLogFile, RADAR_CHANGE_AT);
        char buf[16] = "Z 30";
        Radar_Log_Msg(buf, 4);
        ASSERT_NE(RadarLogFile, nullptr);
        ASSERT_EQ(Listing().size(), 2u) << "no change of file";
        ExpectBuffering(RadarLogFile, m.mode);
        fclose(RadarLogFile);
        RadarLogFile = nullptr;
        for (const std::string& name : Listing()) {
            remove(Path(name).c_str());
        }
    }
}

TEST_F(RadarLog, UnreadablePositionNeverChangesTheFile)
{
    // A pipe has no position (ftell gives -1): the entry is written, and
    // neither a change of file nor a report follows.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    RadarLogFile = fdopen(fds[1], "w");
    ASSERT_NE(RadarLogFile, nullptr);
    FILE* kept = RadarLogFile;
    char buf[16] = "Z 7";
    time_t t0 = time(nullptr);
    BeginCapture();
    Radar_Log_Msg(buf, 3);
    std::string printed = EndCapture();
    EXPECT_EQ(printed, "");
    ASSERT_EQ(RadarLogFile, kept);
    fclose(RadarLogFile);
    RadarLogFile = nullptr;
    std::string piped = DrainAndClose(fds[0]);
    EXPECT_TRUE(IsEntry(piped, t0, time(nullptr), "Z 7\n"));
    EXPECT_TRUE(Listing().empty());
}

// Names have a resolution of one second; a change within the second of an
// existing file's name continues that file instead of emptying it.
TEST_F(RadarLog, ChangeWithinTheSameSecondKeepsTheData)
{
    bool sameSecond = false;
    for (int attempt = 0; attempt < 5 && !sameSecond; ++attempt) {
        time_t t0 = time(nullptr);
        std::string name = Path(NameOf(t0));
        FILE* earlier = fopen(name.c_str(), "w");
        ASSERT_NE(earlier, nullptr);
        fputs("earlier data\n", earlier);
        fclose(earlier);

        char first[16] = "first";
        char second[16] = "second";
        Change_RadarLogFile();
        Radar_Log_Msg(first, 5);
        Change_RadarLogFile();
        Radar_Log_Msg(second, 6);
        time_t t1 = time(nullptr);
        ASSERT_NE(RadarLogFile, nullptr);
        fclose(RadarLogFile);
        RadarLogFile = nullptr;
        sameSecond = t0 == t1;
        if (sameSecond) {
            std::string text = ReadFrom(name);
            const std::string head = "earlier data\n";
            const size_t one = TIME_PREFIX + 6; // "first\n"
            ASSERT_EQ(text.size(), head.size() + one + TIME_PREFIX + 7);
            EXPECT_EQ(text.substr(0, head.size()), head);
            EXPECT_TRUE(IsEntry(text.substr(head.size(), one), t0, t1, "first\n"));
            EXPECT_TRUE(IsEntry(text.substr(head.size() + one), t0, t1, "second\n"));
        }
        for (const std::string& left : Listing()) {
            remove(Path(left).c_str());
        }
    }
    EXPECT_TRUE(sameSecond) << "no attempt stayed within one second";
}

TEST_F(RadarLog, FileThatCannotBeOpenedIsReportedAndOutputStaysOnStdout)
{
    std::string missing = Scratch("missing/");
    SetLogDir(missing.c_str());
    char buf[16] = "W 1.5";
    time_t t0 = time(nullptr);
    BeginCapture();
    Change_RadarLogFile();
    Radar_Log_Msg(buf, 5);
    std::string printed = EndCapture();
    time_t t1 = time(nullptr);
    EXPECT_EQ(RadarLogFile, nullptr);

    const std::string entry = "W 1.5\n";
    ASSERT_GT(printed.size(), TIME_PREFIX + entry.size());
    size_t split = printed.size() - (TIME_PREFIX + entry.size());
    bool reported = false;
    for (time_t t = t0; t <= t1; ++t) {
        reported = reported || IsEntry(printed.substr(0, split), t0, t1,
                                       "CRITICAL ERROR.    CODE: " + std::to_string(ENOENT) +
                                           "\nCan not open file <" + missing + NameOf(t) + ">\n\n");
    }
    EXPECT_TRUE(reported) << printed;
    EXPECT_TRUE(IsEntry(printed.substr(split), t0, t1, entry));
}

} // namespace
