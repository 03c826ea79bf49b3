// Log entries seen from outside the writing process: a process killed with
// SIGKILL right after a rotation has lost none of the entries it wrote, and
// two processes appending to the same log files never tear each other's
// entries. Each case runs in child processes of its own.
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "log_test_support.h"

namespace {

struct ProcessLog {
    const char* name;
    FILE** stream;
    const char* live;   // the file the test stores, in the log directory
    const char* backup; // where the rotation puts it; null for the radar data log
    long threshold;
    std::function<void(const std::string& id)> write;
    std::string entryForm; // one entry after the time text; "ID" stands for the id
};

// Room for the longest id the tests write, with the newline and NUL that
// Radar_Log_Msg adds.
char radarBuf[16384];

const ProcessLog processLogs[] = {
    {"error", &ErrorLogFile, "error.log", "error.bak", ROTATE_AT,
     [](const std::string& id) { WrnMsg(id.c_str(), "peer"); }, "WARNING MESSAGE.   CODE: -1\nID <peer>\n\n"},
    {"rs232", &Rs232LogFile, "rs232.log", "rs232.bak", ROTATE_AT,
     [](const std::string& id) { Cmd232Msg(id.c_str(), "COM1"); }, "RS232 COMMAND. \nID <COM1>\n\n"},
    {"network", &NetworkLogFile, "netsrv.log", "netsrv.bak", ROTATE_AT,
     [](const std::string& id) { EvtNetMsg(id.c_str(), "eth0"); }, "NETWORK.\nID <eth0>\n\n"},
    {"control", &ControlLogFile, "srvctrl.log", "srvctrl.bak", ROTATE_AT,
     [](const std::string& id) { CtlAnsMsg(id.c_str(), "10.0.0.5"); }, "SERVER ANSWER.   to 10.0.0.5\nID\n\n"},
    {"server", &ServerLogFile, "rdsrv.log", "rdsrv.bak", ROTATE_AT,
     [](const std::string& id) { EvtInfMsg(id.c_str(), "rdsrv"); }, "SERVER MESSAGE. \nID <rdsrv>\n\n"},
    {"radar", &RadarLogFile, "begun.log", nullptr, RADAR_CHANGE_AT,
     [](const std::string& id) { Radar_Log_Msg(radarBuf, snprintf(radarBuf, sizeof radarBuf - 2, "%s", id.c_str())); },
     "ID\n"},
};

void PrintTo(const ProcessLog& log, std::ostream* os) { *os << log.name; }

// A log's text read entry by entry: the ids in order, and the stretches of
// text that are no whole entry of the log's form (torn).
struct Entries {
    std::vector<std::string> ids;
    int torn = 0;
};

// text as a regular expression that matches it literally.
std::string RegexQuoted(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c != '\0' && strchr(".[]()\\*+?{}|^$", c) != nullptr) {
            out += '\\';
        }
        out += c;
    }
    return out;
}

Entries ParseEntries(const std::string& text, const ProcessLog& log)
{
    const std::string time = R"(\[[A-Z][a-z]{2} [A-Z][a-z]{2} [ 1-3][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}\] )";
    const size_t id = log.entryForm.find("ID");
    const std::regex entry(time + RegexQuoted(log.entryForm.substr(0, id)) + "([a-z][0-9]+ e[0-9]+)" +
                           RegexQuoted(log.entryForm.substr(id + 2)));
    Entries out;
    auto at = text.cbegin();
    std::smatch m;
    while (at != text.cend()) {
        if (std::regex_search(at, text.cend(), m, entry, std::regex_constants::match_continuous)) {
            out.ids.push_back(m[1]);
            at = m[0].second;
            continue;
        }
        // What lies up to the next entry's start is torn.
        ++out.torn;
        at = std::find(at + 1, text.cend(), '[');
    }
    return out;
}

// text with each run of exactly padding "p"s taken out, so that padded
// entries read as unpadded ones; a run cut short by a tear stays.
std::string WithoutPadding(const std::string& text, size_t padding)
{
    if (padding == 0) {
        return text;
    }
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        size_t run = at;
        while (run < text.size() && text[run] == 'p') {
            ++run;
        }
        if (run - at != padding) {
            out.append(text, at, run == at ? 1 : run - at);
        }
        at = run == at ? at + 1 : run;
    }
    return out;
}

class LogProcesses : public LogTest, public ::testing::WithParamInterface<ProcessLog> {
protected:
    unsigned AlarmSeconds() const override { return 60; }

    // The log's entries from the grown file's offset from on, then those of
    // the file that followed it: the live file after a rotation, the
    // time-named file after a change.
    std::string EntriesFrom(const ProcessLog& log, long from) const
    {
        if (log.backup != nullptr) {
            return ReadFrom(Path(log.backup), from) + ReadFrom(Path(log.live));
        }
        std::string text = ReadFrom(Path(log.live), from);
        for (const std::string& name : Listing()) {
            if (name != log.live) {
                text += ReadFrom(Path(name));
            }
        }
        return text;
    }
};

// The child writes entries past the threshold, says so through a pipe and
// waits; the parent kills it. Whatever the child wrote is in the files: a
// kill loses no entry held in a stream's buffer, before the rotation or
// after it.
TEST_P(LogProcesses, KillAfterARotationLosesNoEntry)
{
    const ProcessLog& log = GetParam();
    const long head = 400; // a few entries below the threshold
    const int entries = 40;
    *log.stream = OpenLog(log.live);
    ASSERT_NE(*log.stream, nullptr);
    // Line-buffered, as a program that wants each entry in the file at once
    // stores its stream.
    ASSERT_EQ(setvbuf(*log.stream, nullptr, _IOLBF, 0), 0);
    GrowTo(*log.stream, log.threshold - head);

    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    fflush(stdout);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        for (int e = 0; e < entries; ++e) {
            log.write("k0 e" + std::to_string(e));
        }
        char done = 'd';
        if (write(ready[1], &done, 1) != 1) {
            _exit(2);
        }
        for (;;) {
            pause();
        }
    }
    close(ready[1]);
    char done = 0;
    ssize_t got = read(ready[0], &done, 1);
    close(ready[0]);
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(got, 1) << "the child ended before it had written its entries";
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    if (log.backup != nullptr) {
        ASSERT_TRUE(Exists(Path(log.backup))) << "no rotation happened";
    } else {
        ASSERT_EQ(Listing().size(), 2u) << "no change of file happened";
    }
    Entries seen = ParseEntries(EntriesFrom(log, log.threshold - head), log);
    EXPECT_EQ(seen.torn, 0);
    ASSERT_EQ(seen.ids.size(), static_cast<size_t>(entries)) << "entries lost in the kill";
    for (int e = 0; e < entries; ++e) {
        EXPECT_EQ(seen.ids[static_cast<size_t>(e)], "k0 e" + std::to_string(e));
    }
}

// Two processes append to the same live file, each through a stream of its
// own as a program opens it (OpenFileStream, buffered in full): every entry
// arrives whole, and each once, also entries longer than the stream's
// buffer (an id padded with "p"s).
TEST_P(LogProcesses, TwoProcessesOnOneFolderNeverTearAnEntry)
{
    const ProcessLog& log = GetParam();
    const int writers = 2;
    struct Case {
        const char* what;
        int entries;
        size_t padding;
    } cases[] = {{"short entries", 4000, 0}, {"entries longer than the buffer", 300, 12000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        remove(Path(log.live).c_str());
        const std::string pad(c.padding, 'p');
        int gate[2];
        ASSERT_EQ(pipe(gate), 0);
        fflush(stdout);
        std::vector<pid_t> children;
        for (int w = 0; w < writers; ++w) {
            pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                close(gate[1]);
                *log.stream = OpenFileStream(Path(log.live).c_str(), "at");
                if (*log.stream == nullptr) {
                    _exit(2);
                }
                char go;
                if (read(gate[0], &go, 1) != 0) { // both start when the gate closes
                    _exit(3);
                }
                const char name = static_cast<char>('a' + w);
                for (int e = 0; e < c.entries; ++e) {
                    log.write(std::string(1, name) + std::to_string(w) + " e" + std::to_string(e) + pad);
                }
                _exit(fclose(*log.stream) == 0 ? 0 : 4); // not exit(): the test's own state stays untouched
            }
            children.push_back(child);
        }
        close(gate[0]);
        close(gate[1]);
        for (pid_t child : children) {
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }

        Entries seen = ParseEntries(WithoutPadding(ReadFrom(Path(log.live), 0, 64u << 20), c.padding), log);
        EXPECT_EQ(seen.torn, 0);
        std::vector<int> count(static_cast<size_t>(writers * c.entries), 0);
        for (const std::string& id : seen.ids) {
            int w = id[1] - '0';
            int e = std::stoi(id.substr(id.find('e') + 1));
            ASSERT_TRUE(w >= 0 && w < writers && e >= 0 && e < c.entries) << id;
            ++count[static_cast<size_t>(w * c.entries + e)];
        }
        EXPECT_EQ(std::count(count.begin(), count.end(), 1), writers * c.entries) << "lost or doubled";
    }
}

INSTANTIATE_TEST_SUITE_P(AllLogs, LogProcesses, ::testing::ValuesIn(processLogs),
                         [](const ::testing::TestParamInfo<ProcessLog>& info) { return std::string(info.param.name); });

} // namespace
