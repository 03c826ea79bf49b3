// Logs on a failing disk, planted files and text from peers: a failed write
// or rotation is reported once and the log writes again when it can, a log
// file is opened only as a regular file and never through a symbolic link,
// and control characters of peer text are written in the escaped form.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <functional>
#include <regex>
#include <string>

#include "log_test_support.h"

namespace {

// ---- a stream that fails on demand ---------------------------------------------

// What a cookie stream wrote; while failing, every write fails with ENOSPC
// as on a full disk.
struct Sink {
    std::string text;
    bool failing = false;
};

ssize_t SinkWrite(void* cookie, const char* buf, size_t size)
{
    Sink* sink = static_cast<Sink*>(cookie);
    if (sink->failing) {
        errno = ENOSPC;
        return -1;
    }
    sink->text.append(buf, size);
    return static_cast<ssize_t>(size);
}

// Line-buffered, so that each entry reaches the sink (or fails) at once.
FILE* OpenSink(Sink* sink)
{
    cookie_io_functions_t io = {nullptr, SinkWrite, nullptr, nullptr};
    FILE* hF = fopencookie(sink, "w", io);
    if (hF != nullptr) {
        setvbuf(hF, nullptr, _IOLBF, 0);
    }
    return hF;
}

int Count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        n++;
    }
    return n;
}

class LogFailure : public LogTest {
protected:
    // A tmpfs of the test's own at the log directory, in a mount namespace
    // of the test process's own. Empty on success, else why it cannot be had
    // (not root, no namespaces).
    std::string MountSmallDisk(const std::string& options)
    {
        if (unshare(CLONE_NEWNS) != 0) {
            return std::string("unshare(CLONE_NEWNS): ") + strerror(errno);
        }
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            return std::string("private mounts: ") + strerror(errno);
        }
        if (mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            return std::string("mount tmpfs: ") + strerror(errno);
        }
        mounted_ = true;
        return "";
    }

    void TearDown() override
    {
        LogTest::TearDown();
        if (mounted_) {
            umount2(dir.c_str(), MNT_DETACH);
        }
    }

private:
    bool mounted_ = false;
};

// Each log in turn writes on a disk that fills up, is freed and fills up
// again: each time it fills, one report; once freed, the entries arrive.
TEST_F(LogFailure, FailedWriteIsReportedOnceAndTheLogWritesAgain)
{
    struct Case {
        const char* name;
        FILE** stream;
        std::function<void(const char*)> write;
        const char* opt; // what the report names
    };
    char radarBuf[64];
    const Case cases[] = {
        {"error log", &ErrorLogFile, [](const char* m) { InfMsg(m, nullptr); }, "error.log"},
        {"rs232 log", &Rs232LogFile, [](const char* m) { Cmd232Msg(m, nullptr); }, "rs232.log"},
        {"network log", &NetworkLogFile, [](const char* m) { EvtNetMsg(m, nullptr); }, "netsrv.log"},
        {"control log", &ControlLogFile, [](const char* m) { CtlAnsMsg(m, nullptr); }, "srvctrl.log"},
        {"server log", &ServerLogFile, [](const char* m) { EvtInfMsg(m, nullptr); }, "rdsrv.log"},
        {"radar data log", &RadarLogFile,
         [&radarBuf](const char* m) { Radar_Log_Msg(radarBuf, snprintf(radarBuf, 32, "%s", m)); },
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sink sink;
        *c.stream = OpenSink(&sink);
        ASSERT_NE(*c.stream, nullptr);
        BeginCapture();
        c.write("entry-A");
        sink.failing = true;
        c.write("entry-B");
        c.write("entry-C");
        sink.failing = false;
        c.write("entry-D");
        c.write("entry-E");
        sink.failing = true;
        c.write("entry-F");
        sink.failing = false;
        c.write("entry-G");
        std::string printed = EndCapture();
        fclose(*c.stream);
        *c.stream = nullptr;

        // The reports: the error log's own on standard output, the others'
        // through the error log, which has no file here.
        const std::string report = "CRITICAL ERROR.    CODE: " + std::to_string(ENOSPC) +
                                   "\nWrite file error <" + (c.opt ? Path(c.opt) : "n/a") + ">\n\n";
        EXPECT_EQ(Count(printed, report), 2) << printed;
        EXPECT_EQ(Count(printed, "entry-"), 0) << printed;
        for (const char* kept : {"entry-A", "entry-D", "entry-E", "entry-G"}) {
            EXPECT_EQ(Count(sink.text, kept), 1) << kept << " in " << sink.text;
        }
    }
}

// A failure in one log directory says nothing about the files of the next:
// after SetLogDir, the first failed write of each log is reported again,
// with the path in the new directory.
TEST_F(LogFailure, NewLogDirectoryReportsItsFirstFailedWrite)
{
    struct Case {
        const char* name;
        FILE** stream;
        std::function<void(const char*)> write;
        const char* opt; // what the report names; null: the stream has no known path
    };
    char radarBuf[64];
    const Case cases[] = {
        {"error log", &ErrorLogFile, [](const char* m) { InfMsg(m, nullptr); }, "error.log"},
        {"rs232 log", &Rs232LogFile, [](const char* m) { Ans232Msg(m, nullptr); }, "rs232.log"},
        {"control log", &ControlLogFile, [](const char* m) { CtlCmdMsg(m, nullptr); }, "srvctrl.log"},
        {"radar data log", &RadarLogFile,
         [&radarBuf](const char* m) { Radar_Log_Msg(radarBuf, snprintf(radarBuf, 32, "%s", m)); }, nullptr},
    };
    const std::string second = Scratch("second/");
    ASSERT_EQ(mkdir(second.c_str(), 0700), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetLogDir(dir.c_str());
        Sink sink;
        sink.failing = true;
        *c.stream = OpenSink(&sink);
        ASSERT_NE(*c.stream, nullptr);
        BeginCapture();
        c.write("first-dir");
        SetLogDir(second.c_str());
        c.write("second-dir");
        std::string printed = EndCapture();
        fclose(*c.stream);
        *c.stream = nullptr;

        const std::string code = "CRITICAL ERROR.    CODE: " + std::to_string(ENOSPC) + "\nWrite file error <";
        const std::string tail = ">\n\n";
        if (c.opt != nullptr) {
            EXPECT_EQ(Count(printed, code + Path(c.opt) + tail), 1) << printed;
            EXPECT_EQ(Count(printed, code + second + c.opt + tail), 1) << printed;
        } else {
            EXPECT_EQ(Count(printed, code + "n/a" + tail), 2) << printed;
        }
    }
}

// What the old radar data file's stream still holds (here a line the
// program wrote into the stream itself) is pushed to it before the change
// of file; when the disk takes none of it, the loss is reported, since the
// close that follows is not examined.
TEST_F(LogFailure, RadarFileChangeReportsTheTailTheOldFileCouldNotTake)
{
    Sink sink;
    cookie_io_functions_t io = {nullptr, SinkWrite, nullptr, nullptr};
    RadarLogFile = fopencookie(&sink, "w", io); // fully buffered
    ASSERT_NE(RadarLogFile, nullptr);
    ASSERT_EQ(setvbuf(RadarLogFile, nullptr, _IOFBF, 4096), 0);
    fputs("# program's own header line\n", RadarLogFile);
    sink.failing = true;
    time_t t0 = time(nullptr);
    BeginCapture();
    Change_RadarLogFile();
    std::string printed = EndCapture();
    EXPECT_TRUE(IsEntry(printed, t0, time(nullptr),
                        "CRITICAL ERROR.    CODE: " + std::to_string(ENOSPC) + "\nWrite file error <n/a>\n\n"));
    EXPECT_EQ(sink.text, "");
    // The change went on to the new file.
    ASSERT_NE(RadarLogFile, nullptr);
    EXPECT_EQ(Listing().size(), 1u);
}

// ---- a small disk of the test's own ---------------------------------------------

// The disk has no room for another file when the rotation reopens the live
// file: the rotated entries stay in the backup, the following ones go to
// standard output, the failure is reported once, and the first entry after
// room is made opens the live file again.
TEST_F(LogFailure, RotationThatCannotReopenLosesNoEntryAndResumes)
{
    // Inodes: the root, the live file and one spare, which the filler takes.
    std::string why = MountSmallDisk("size=16m,nr_inodes=3");
    if (!why.empty()) {
        GTEST_SKIP() << "no tmpfs of the test's own: " << why;
    }
    ServerLogFile = OpenLog("rdsrv.log");
    ASSERT_NE(ServerLogFile, nullptr);
    GrowTo(ServerLogFile, ROTATE_AT - 40);
    FILE* filler = fopen(Path("filler").c_str(), "w");
    ASSERT_NE(filler, nullptr);
    fclose(filler);
    ASSERT_EQ(fopen(Path("no-room").c_str(), "w"), nullptr);

    time_t t0 = time(nullptr);
    BeginCapture();
    EvtInfMsg("crossing", nullptr); // past the threshold: rotated, not reopened
    bool noneAfter = ServerLogFile == nullptr;
    EvtInfMsg("outage-1", nullptr);
    EvtInfMsg("outage-2", nullptr);
    std::string printed = EndCapture();
    ASSERT_EQ(remove(Path("filler").c_str()), 0);
    EvtInfMsg("back", nullptr);
    time_t t1 = time(nullptr);

    EXPECT_TRUE(noneAfter);
    EXPECT_TRUE(IsEntry(ReadFrom(Path("rdsrv.bak"), ROTATE_AT - 40), t0, t1,
                        "SERVER MESSAGE. \ncrossing <n/a>\n\n"));
    const std::string report = "CRITICAL ERROR.    CODE: " + std::to_string(ENOSPC) +
                               "\nCan not open file <" + Path("rdsrv.log") + ">\n\n";
    const std::string out1 = "SERVER MESSAGE. \noutage-1 <n/a>\n\n";
    const std::string out2 = "SERVER MESSAGE. \noutage-2 <n/a>\n\n";
    ASSERT_EQ(printed.size(), 3 * TIME_PREFIX + report.size() + out1.size() + out2.size());
    size_t second = TIME_PREFIX + report.size();
    size_t third = second + TIME_PREFIX + out1.size();
    EXPECT_TRUE(IsEntry(printed.substr(0, second), t0, t1, report));
    EXPECT_TRUE(IsEntry(printed.substr(second, third - second), t0, t1, out1));
    EXPECT_TRUE(IsEntry(printed.substr(third), t0, t1, out2));
    ASSERT_NE(ServerLogFile, nullptr);
    fflush(ServerLogFile);
    EXPECT_TRUE(IsEntry(ReadFrom(Path("rdsrv.log")), t0, t1, "SERVER MESSAGE. \nback <n/a>\n\n"));
}

// A rotation that could not reopen the live file is reported; once an entry
// has opened the live file again, a rotation that fails in another way is a
// new failure and is reported too. The live file the test puts back is
// already past the threshold, so that the entry that opens it rotates it at
// once, onto a backup name that a folder with a file in it now takes.
TEST_F(LogFailure, RotationFailureAfterAReopenIsReportedAgain)
{
    // Inodes: the root, the live file and two spares, which the fillers take.
    std::string why = MountSmallDisk("size=16m,nr_inodes=4");
    if (!why.empty()) {
        GTEST_SKIP() << "no tmpfs of the test's own: " << why;
    }
    ServerLogFile = OpenLog("rdsrv.log");
    ASSERT_NE(ServerLogFile, nullptr);
    GrowTo(ServerLogFile, ROTATE_AT - 40);
    for (const char* name : {"filler-1", "filler-2"}) {
        FILE* filler = fopen(Path(name).c_str(), "w");
        ASSERT_NE(filler, nullptr);
        fclose(filler);
    }
    ASSERT_EQ(fopen(Path("no-room").c_str(), "w"), nullptr);

    BeginCapture();
    EvtInfMsg("crossing", nullptr); // rotated, not reopened
    bool noneAfter = ServerLogFile == nullptr;
    std::string first = EndCapture();
    for (const char* name : {"filler-1", "filler-2", "rdsrv.bak"}) {
        ASSERT_EQ(remove(Path(name).c_str()), 0) << name;
    }
    ASSERT_EQ(ts::WriteFile(Path("rdsrv.log"), ""), 0);
    ASSERT_EQ(truncate(Path("rdsrv.log").c_str(), ROTATE_AT), 0);
    ASSERT_EQ(mkdir(Path("rdsrv.bak").c_str(), 0700), 0);
    ASSERT_EQ(ts::WriteFile(Path("rdsrv.bak/keep"), ""), 0);
    BeginCapture();
    EvtInfMsg("reopened", nullptr); // opens the live file, which then fails to rotate
    std::string second = EndCapture();

    EXPECT_TRUE(noneAfter);
    EXPECT_EQ(Count(first, "\nCan not open file <" + Path("rdsrv.log") + ">\n"), 1) << first;
    EXPECT_EQ(Count(second, "CODE: " + std::to_string(EISDIR) + "\nError in 'rename':  <" + Path("rdsrv.log") + ">\n"), 1)
        << second;
    ASSERT_NE(ServerLogFile, nullptr);
    fflush(ServerLogFile);
    EXPECT_NE(ReadFrom(Path("rdsrv.log"), ROTATE_AT).find("SERVER MESSAGE. \nreopened <n/a>\n\n"), std::string::npos);
}

// The disk is full when the entry that crosses the threshold would reach
// the file: the live file is not closed while the stream still holds
// entries; the loss is reported once, and the rotation follows once there
// is room.
TEST_F(LogFailure, FullDiskAtTheRotationKeepsTheLiveFileOpen)
{
    std::string why = MountSmallDisk("size=64k");
    if (!why.empty()) {
        GTEST_SKIP() << "no tmpfs of the test's own: " << why;
    }
    ErrorLogFile = fopen(Scratch("errors.log").c_str(), "at");
    ASSERT_NE(ErrorLogFile, nullptr);
    Rs232LogFile = OpenLog("rs232.log");
    ASSERT_NE(Rs232LogFile, nullptr);
    GrowTo(Rs232LogFile, ROTATE_AT - 10);
    FILE* live = Rs232LogFile;
    // Fill the disk.
    FILE* filler = fopen(Path("filler").c_str(), "w");
    ASSERT_NE(filler, nullptr);
    std::string block(4096, 'x');
    while (fwrite(block.data(), 1, block.size(), filler) == block.size() && fflush(filler) == 0) {
    }
    fclose(filler);

    time_t t0 = time(nullptr);
    Cmd232Msg("lost-1", nullptr);
    Cmd232Msg("lost-2", nullptr);
    EXPECT_EQ(Rs232LogFile, live);
    EXPECT_FALSE(Exists(Path("rs232.bak")));
    ASSERT_EQ(remove(Path("filler").c_str()), 0);
    Cmd232Msg("kept", nullptr); // reaches the full live file, which then rotates
    time_t t1 = time(nullptr);

    EXPECT_TRUE(IsEntry(ReadFrom(Path("rs232.bak"), ROTATE_AT - 10), t0, t1,
                        "RS232 COMMAND. \nkept <n/a>\n\n"));
    ASSERT_NE(Rs232LogFile, nullptr);
    EXPECT_EQ(FileSize(Path("rs232.log")), 0);
    fflush(ErrorLogFile);
    const std::string report = "CRITICAL ERROR.    CODE: " + std::to_string(ENOSPC) +
                               "\nWrite file error <" + Path("rs232.log") + ">\n\n";
    EXPECT_TRUE(IsEntry(ReadFrom(Scratch("errors.log")), t0, t1, report));
}

// ---- planted files ------------------------------------------------------------------

TEST_F(LogFailure, LogFilesAreOpenedOnlyAsRegularFilesNeverThroughALink)
{
    const std::string target = Scratch("crontab");
    FILE* t = fopen(target.c_str(), "w");
    ASSERT_NE(t, nullptr);
    fputs("kept\n", t);
    fclose(t);
    ASSERT_EQ(symlink(target.c_str(), Path("linked.log").c_str()), 0);
    ASSERT_EQ(mkfifo(Path("fifo.log").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(Path("read-fifo.log").c_str(), 0600), 0);
    // A reader on this FIFO lets the opening succeed; the type refuses it.
    int reader = open(Path("read-fifo.log").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);

    struct Case {
        const char* name;
        const char* mode;
        std::string report; // after the time text
    };
    const Case cases[] = {
        {"linked.log", "at", "CODE: " + std::to_string(ELOOP) + "\nCan not open file"},
        {"linked.log", "wt", "CODE: " + std::to_string(ELOOP) + "\nCan not open file"},
        {"fifo.log", "at", "CODE: " + std::to_string(ENXIO) + "\nCan not open file"},
        {"read-fifo.log", "at", "CODE: -1\nNot a regular file"},
        {"read-fifo.log", "wt", "CODE: -1\nNot a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.mode);
        time_t t0 = time(nullptr);
        BeginCapture();
        FILE* hF = OpenFileStream(Path(c.name).c_str(), c.mode);
        std::string printed = EndCapture();
        EXPECT_EQ(hF, nullptr);
        if (hF != nullptr) {
            fclose(hF);
        }
        EXPECT_TRUE(IsEntry(printed, t0, time(nullptr),
                            "CRITICAL ERROR.    " + c.report + " <" + Path(c.name) + ">\n\n"));
    }
    close(reader);
    EXPECT_EQ(ReadFrom(target), "kept\n");

    // A regular file opens in every mode as before: "wt" empties it, "at"
    // appends.
    FILE* hF = OpenFileStream(Path("plain.log").c_str(), "wt");
    ASSERT_NE(hF, nullptr);
    fputs("one\n", hF);
    fclose(hF);
    hF = OpenFileStream(Path("plain.log").c_str(), "at");
    ASSERT_NE(hF, nullptr);
    fputs("two\n", hF);
    fclose(hF);
    EXPECT_EQ(ReadFrom(Path("plain.log")), "one\ntwo\n");
    hF = OpenFileStream(Path("plain.log").c_str(), "wt");
    ASSERT_NE(hF, nullptr);
    fclose(hF);
    EXPECT_EQ(FileSize(Path("plain.log")), 0);
}

// A link planted at the live path of a channel whose rotation reopens it:
// the target stays untouched, the refusal is reported once, and the entries
// go to standard output.
TEST_F(LogFailure, PlantedLinkAtTheLivePathIsRefusedOnce)
{
    const std::string target = Scratch("crontab");
    FILE* t = fopen(target.c_str(), "w");
    ASSERT_NE(t, nullptr);
    fclose(t);
    // The rename fails (the backup is a non-empty folder), so the rotation
    // reopens the live path, where the link stands.
    ASSERT_EQ(mkdir(Path("srvctrl.bak").c_str(), 0700), 0);
    FILE* keep = fopen(Path("srvctrl.bak/keep").c_str(), "w");
    ASSERT_NE(keep, nullptr);
    fclose(keep);
    ASSERT_EQ(symlink(target.c_str(), Path("srvctrl.log").c_str()), 0);
    ControlLogFile = fopen(Scratch("own.log").c_str(), "at");
    ASSERT_NE(ControlLogFile, nullptr);
    GrowTo(ControlLogFile, ROTATE_AT);

    BeginCapture();
    CtlCmdMsg("* * * * * root evil", "peer");
    CtlCmdMsg("second", "peer");
    CtlCmdMsg("third", "peer");
    std::string printed = EndCapture();

    EXPECT_EQ(ControlLogFile, nullptr);
    EXPECT_EQ(FileSize(target), 0);
    EXPECT_EQ(Count(printed, "\nCan not open file <" + Path("srvctrl.log") + ">\n\n"), 1) << printed;
    EXPECT_EQ(Count(printed, "CODE: " + std::to_string(ELOOP)), 1) << printed;
    EXPECT_EQ(Count(printed, "Error in 'rename': "), 1) << printed;
    EXPECT_EQ(Count(printed, "SERVER COMMAND.  from peer\nsecond\n\n"), 1) << printed;
    EXPECT_EQ(Count(printed, "SERVER COMMAND.  from peer\nthird\n\n"), 1) << printed;
}

// ---- peer text ------------------------------------------------------------------------

// Control characters of peer text are written escaped: a newline in a
// peer's name can no longer start a forged entry. The error log's message
// is the program's own and keeps its newline.
TEST_F(LogFailure, PeerTextInEntriesIsEscaped)
{
    const char* evil = "x\n[Fri Dec 18 20:00:00 2026] CRITICAL ERROR.\x1b[2J\t\x7f";
    const std::string shown = "x\\n[Fri Dec 18 20:00:00 2026] CRITICAL ERROR.\\x1b[2J\\t\\x7f";
    struct Case {
        const char* name;
        std::function<void()> write;
        std::string rest; // after the time text
    };
    const Case cases[] = {
        {"rs232, message and option", [&] { Ans232Msg(evil, evil); },
         "RS232 ANSWER.  \n" + shown + " <" + shown + ">\n\n"},
        {"network, option", [&] { EvtNetMsg("Client connected", evil); },
         "NETWORK.\nClient connected <" + shown + ">\n\n"},
        {"server message, message", [&] { EvtInfMsg(evil, nullptr); },
         "SERVER MESSAGE. \n" + shown + " <n/a>\n\n"},
        {"control command", [&] { CtlCmdMsg(evil, evil); },
         "SERVER COMMAND.  from " + shown + "\n" + shown + "\n\n"},
        {"control answer", [&] { CtlAnsMsg("Data client 'a' registered", evil); },
         "SERVER ANSWER.   to " + shown + "\nData client 'a' registered\n\n"},
        {"error log, option", [&] { ErrMsg("Can't resolve host IP address\n", evil, 2); },
         "CRITICAL ERROR.    CODE: 2\nCan't resolve host IP address\n <" + shown + ">\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        time_t t0 = time(nullptr);
        BeginCapture();
        c.write();
        std::string printed = EndCapture();
        EXPECT_TRUE(IsEntry(printed, t0, time(nullptr), c.rest));
    }
    // Long peer text is escaped whole, however long.
    std::string longText(1000, 'a');
    longText[500] = '\n';
    std::string longShown = longText.substr(0, 500) + "\\n" + longText.substr(501);
    time_t t0 = time(nullptr);
    BeginCapture();
    EvtNetMsg(longText.c_str(), nullptr);
    std::string printed = EndCapture();
    EXPECT_TRUE(IsEntry(printed, t0, time(nullptr), "NETWORK.\n" + longShown + " <n/a>\n\n"));
}

} // namespace
