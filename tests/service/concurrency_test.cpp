// Several threads write to every log at once while each log crosses its
// threshold: every entry must come out whole, none may be lost between the
// live and the backup file of a rotation, and nothing may deadlock. Built
// with ThreadSanitizer in CI.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "log_test_support.h"

namespace {

const int THREADS = 6;
const int ROUNDS = 300;
// Each log starts this many bytes below its threshold, so that it crosses
// it after a few dozen entries and rotates (or changes file) once.
const long HEAD = 2000;

void WriteAll(int k)
{
    char msg[32];
    char buf[40];
    for (int i = 0; i < ROUNDS; ++i) {
        snprintf(msg, sizeof msg, "t%d n%d", k, i);
        if (i % 2 == 0) {
            Cmd232Msg(msg, "c");
            CtlCmdMsg(msg, "peer");
        } else {
            Ans232Msg(msg, "c");
            CtlAnsMsg(msg, "peer");
        }
        EvtNetMsg(msg, "c");
        EvtInfMsg(msg, "c");
        switch (i % 3) {
        case 0: ErrMsg(msg, "c", i); break;
        case 1: WrnMsg(msg, "c"); break;
        default: InfMsg(msg, "c"); break;
        }
        int n = snprintf(buf, sizeof buf, "%s", msg);
        Radar_Log_Msg(buf, n);
    }
}

// The entries of text, each ended by sep; false when text ends in a
// partial entry.
bool Split(const std::string& text, const std::string& sep, std::vector<std::string>* entries)
{
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(sep, at);
        if (end == std::string::npos) {
            return false;
        }
        entries->push_back(text.substr(at, end - at));
        at = end + sep.size();
    }
    return true;
}

const std::string TIME = R"(\[[A-Z][a-z]{2} [A-Z][a-z]{2} [ 1-3][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}\] )";

// Counts the writers' ids seen in entries; each must appear exactly once.
struct Tally {
    std::vector<int> seen = std::vector<int>(THREADS * ROUNDS, 0);
    int malformed = 0;

    // kind: what the entry says about its round's parity or remainder, checked
    // against the round the id names; -1 when the log has one kind.
    void Count(const std::string& k, const std::string& n, int kind, int kinds)
    {
        int thread = std::stoi(k);
        int round = std::stoi(n);
        if (thread < 0 || thread >= THREADS || round < 0 || round >= ROUNDS ||
            (kind >= 0 && round % kinds != kind)) {
            ++malformed;
            return;
        }
        ++seen[static_cast<size_t>(thread * ROUNDS + round)];
    }

    void ExpectEachOnce(const char* log) const
    {
        EXPECT_EQ(malformed, 0) << log;
        int missing = 0;
        int doubled = 0;
        for (int s : seen) {
            missing += s == 0;
            doubled += s > 1;
        }
        EXPECT_EQ(missing, 0) << log;
        EXPECT_EQ(doubled, 0) << log;
    }
};

class Concurrency : public LogTest {
protected:
    unsigned AlarmSeconds() const override { return 120; }

    // A rotated log: its backup holds the grown start and the crossing, the
    // live file what came after.
    std::string RotatedText(const char* live, const char* backup) const
    {
        EXPECT_GT(FileSize(Path(backup)), ROTATE_AT) << backup;
        return ReadFrom(Path(backup), ROTATE_AT - HEAD) + ReadFrom(Path(live));
    }

    void CheckTagged(const std::string& text, const std::string& category, Tally* tally) const
    {
        std::vector<std::string> entries;
        EXPECT_TRUE(Split(text, "\n\n", &entries)) << category;
        const std::regex form(TIME + category + R"(\nt([0-9]+) n([0-9]+) <c>)");
        for (const std::string& e : entries) {
            std::smatch m;
            if (!std::regex_match(e, m, form)) {
                ++tally->malformed;
                continue;
            }
            tally->Count(m[m.size() - 2], m[m.size() - 1], -1, 1);
        }
    }
};

TEST_F(Concurrency, AllLogsAtOnceAcrossRotations)
{
    struct Setup {
        FILE** stream;
        const char* live;
    };
    const Setup channels[] = {
        {&ErrorLogFile, "error.log"}, {&Rs232LogFile, "rs232.log"}, {&NetworkLogFile, "netsrv.log"},
        {&ControlLogFile, "srvctrl.log"}, {&ServerLogFile, "rdsrv.log"},
    };
    for (const Setup& s : channels) {
        *s.stream = OpenLog(s.live);
        ASSERT_NE(*s.stream, nullptr);
        GrowTo(*s.stream, ROTATE_AT - HEAD);
    }
    // The network log's rename fails at every try (its backup is a
    // non-empty folder): each of its entries past the threshold reports to
    // the error log while holding mtx_netsrv, as the error log rotates.
    ASSERT_EQ(mkdir(Path("netsrv.bak").c_str(), 0700), 0);
    FILE* keep = fopen(Path("netsrv.bak/keep").c_str(), "w");
    ASSERT_NE(keep, nullptr);
    fclose(keep);
    RadarLogFile = OpenLog("begun.log");
    ASSERT_NE(RadarLogFile, nullptr);
    GrowTo(RadarLogFile, RADAR_CHANGE_AT - HEAD);

    std::vector<std::thread> writers;
    for (int k = 0; k < THREADS; ++k) {
        writers.emplace_back(WriteAll, k);
    }
    for (std::thread& w : writers) {
        w.join();
    }
    FILE** streams[] = {&ErrorLogFile, &Rs232LogFile, &NetworkLogFile, &ControlLogFile, &ServerLogFile, &RadarLogFile};
    for (FILE** s : streams) {
        ASSERT_NE(*s, nullptr);
        fclose(*s);
        *s = nullptr;
    }

    {
        Tally rs232;
        std::vector<std::string> entries;
        EXPECT_TRUE(Split(RotatedText("rs232.log", "rs232.bak"), "\n\n", &entries));
        const std::regex form(TIME + R"(RS232 (COMMAND\. |ANSWER\.  )\nt([0-9]+) n([0-9]+) <c>)");
        for (const std::string& e : entries) {
            std::smatch m;
            if (!std::regex_match(e, m, form)) {
                ++rs232.malformed;
                continue;
            }
            rs232.Count(m[2], m[3], m[1] == "COMMAND. " ? 0 : 1, 2);
        }
        rs232.ExpectEachOnce("rs232");
    }
    {
        Tally control;
        std::vector<std::string> entries;
        EXPECT_TRUE(Split(RotatedText("srvctrl.log", "srvctrl.bak"), "\n\n", &entries));
        const std::regex form(TIME + R"(SERVER (COMMAND\.  from|ANSWER\.   to) peer\nt([0-9]+) n([0-9]+))");
        for (const std::string& e : entries) {
            std::smatch m;
            if (!std::regex_match(e, m, form)) {
                ++control.malformed;
                continue;
            }
            control.Count(m[2], m[3], m[1] == "COMMAND.  from" ? 0 : 1, 2);
        }
        control.ExpectEachOnce("control");
    }
    {
        Tally server;
        CheckTagged(RotatedText("rdsrv.log", "rdsrv.bak"), R"(SERVER MESSAGE\. )", &server);
        server.ExpectEachOnce("server");
    }

    // The network log never rotated: all of it is in the live file. Every
    // entry that left the file past the threshold tried.
    std::string network = ReadFrom(Path("netsrv.log"), ROTATE_AT - HEAD);
    int failedRotations = 0;
    {
        Tally net;
        CheckTagged(network, R"(NETWORK\.)", &net);
        net.ExpectEachOnce("network");
        std::vector<std::string> entries;
        Split(network, "\n\n", &entries);
        long position = ROTATE_AT - HEAD;
        for (const std::string& e : entries) {
            position += static_cast<long>(e.size() + 2);
            failedRotations += position > ROTATE_AT;
        }
        EXPECT_GT(failedRotations, 0);
    }

    {
        Tally errors;
        int renameReports = 0;
        std::vector<std::string> entries;
        EXPECT_TRUE(Split(RotatedText("error.log", "error.bak"), "\n\n", &entries));
        const std::regex form(TIME + R"((CRITICAL ERROR\.   |WARNING MESSAGE\.  |INFORMATION\.      ) CODE: (-?[0-9]+)\n([^\n]*) <([^\n]*)>)");
        const std::regex id(R"(t([0-9]+) n([0-9]+))");
        const std::string renameText = "Error in 'rename': ";
        for (const std::string& e : entries) {
            std::smatch m;
            std::smatch ids;
            if (!std::regex_match(e, m, form)) {
                ++errors.malformed;
                continue;
            }
            const std::string category = m[1];
            const std::string code = m[2];
            const std::string msg = m[3];
            if (msg == renameText && category == "CRITICAL ERROR.   " && code == std::to_string(EISDIR) &&
                m[4] == Path("netsrv.log")) {
                ++renameReports;
                continue;
            }
            if (!std::regex_match(msg, ids, id) || m[4] != "c") {
                ++errors.malformed;
                continue;
            }
            int round = std::stoi(ids[2]);
            int kind = category == "CRITICAL ERROR.   " ? 0 : category == "WARNING MESSAGE.  " ? 1 : 2;
            if (code != std::to_string(kind == 0 ? round : -1)) {
                ++errors.malformed;
                continue;
            }
            errors.Count(ids[1], ids[2], kind, 3);
        }
        errors.ExpectEachOnce("error");
        // Every one of them failed alike; the failure is reported once.
        EXPECT_EQ(renameReports, 1);
    }

    {
        // The radar data log changed once past its threshold, to a file
        // named by the time.
        EXPECT_GT(FileSize(Path("begun.log")), RADAR_CHANGE_AT);
        std::string text = ReadFrom(Path("begun.log"), RADAR_CHANGE_AT - HEAD);
        int named = 0;
        for (const std::string& name : Listing()) {
            if (std::regex_match(name, std::regex(R"([0-9]+\.log)"))) {
                text += ReadFrom(Path(name));
                ++named;
            }
        }
        EXPECT_EQ(named, 1);
        Tally radar;
        std::vector<std::string> entries;
        EXPECT_TRUE(Split(text, "\n", &entries));
        const std::regex form(TIME + R"(t([0-9]+) n([0-9]+))");
        for (const std::string& e : entries) {
            std::smatch m;
            if (!std::regex_match(e, m, form)) {
                ++radar.malformed;
                continue;
            }
            radar.Count(m[1], m[2], -1, 1);
        }
        radar.ExpectEachOnce("radar");
    }
}

// The radar data log changes its file under its lock: with several
// writers at the threshold, the entry that crossed it is the last one of the
// old file, and every entry is written whole, once, to an open file. A
// change made after the lock is let go lets other writers append to the
// old file past the crossing, or write to the stream being closed. Several
// rounds, each with a fresh file just below the threshold.
TEST_F(Concurrency, RadarLogChangesItsFileUnderItsLock)
{
    const int ROUNDS_OF_CHANGE = 20;
    const int WRITERS = 8;
    const int ENTRIES = 60;
    const long BELOW = 1500; // a few dozen entries below the threshold
    const std::regex form(TIME + R"(w([0-9]+) e([0-9]+))");
    for (int round = 0; round < ROUNDS_OF_CHANGE; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string old = "old-" + std::to_string(round) + ".log";
        RadarLogFile = OpenLog(old);
        ASSERT_NE(RadarLogFile, nullptr);
        GrowTo(RadarLogFile, RADAR_CHANGE_AT - BELOW);

        std::atomic<int> ready{0};
        std::vector<std::thread> writers;
        for (int w = 0; w < WRITERS; ++w) {
            writers.emplace_back([w, &ready] {
                ready++;
                while (ready.load() < WRITERS) {
                }
                char buf[40];
                for (int e = 0; e < ENTRIES; ++e) {
                    int n = snprintf(buf, sizeof buf, "w%d e%d", w, e);
                    Radar_Log_Msg(buf, n);
                }
            });
        }
        for (std::thread& w : writers) {
            w.join();
        }
        ASSERT_NE(RadarLogFile, nullptr);
        fclose(RadarLogFile);
        RadarLogFile = nullptr;

        // The old file: entries up to and including the one that crossed.
        std::vector<std::string> before;
        ASSERT_TRUE(Split(ReadFrom(Path(old), RADAR_CHANGE_AT - BELOW), "\n", &before));
        long position = RADAR_CHANGE_AT - BELOW;
        size_t crossed = before.size();
        for (size_t i = 0; i < before.size(); ++i) {
            position += static_cast<long>(before[i].size() + 1);
            if (position > RADAR_CHANGE_AT) {
                crossed = i;
                break;
            }
        }
        EXPECT_EQ(crossed + 1, before.size()) << "entries after the crossing in the old file";

        // The new file, named by the time, holds the rest.
        std::vector<std::string> after;
        int named = 0;
        for (const std::string& name : Listing()) {
            if (std::regex_match(name, std::regex(R"([0-9]+\.log)"))) {
                EXPECT_TRUE(Split(ReadFrom(Path(name)), "\n", &after)) << name;
                ++named;
                ASSERT_EQ(remove(Path(name).c_str()), 0);
            }
        }
        EXPECT_EQ(named, 1);
        ASSERT_EQ(remove(Path(old).c_str()), 0);

        std::vector<int> seen(WRITERS * ENTRIES, 0);
        int malformed = 0;
        for (const std::vector<std::string>* part : {&before, &after}) {
            for (const std::string& e : *part) {
                std::smatch m;
                if (!std::regex_match(e, m, form) || std::stoi(m[1]) >= WRITERS ||
                    std::stoi(m[2]) >= ENTRIES) {
                    ++malformed;
                    continue;
                }
                ++seen[static_cast<size_t>(std::stoi(m[1]) * ENTRIES + std::stoi(m[2]))];
            }
        }
        EXPECT_EQ(malformed, 0);
        EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), WRITERS * ENTRIES) << "lost or doubled";
        if (HasFailure()) {
            break;
        }
    }
}

} // namespace
