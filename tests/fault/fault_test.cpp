// The attnwatch program against a fake server that misbehaves: the stream
// stops after every byte in turn, arrives one byte per write or one record
// per write, or stalls and then ends. Every run must end the way the
// dialogue says, with exit status 0, and never crash or hang.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "fake_server.h"
#include "files.h"
#include "process.h"
#include "session.h"

namespace {

const int RUN_TIMEOUT_MS = 20000; // a hang, never a slow run, exceeds this
const char REPORT[] = "Data: ";
const char INIT_FAILED[] = "ERROR: Client Initialization failed!\n";
const char CONNECTED[] = "Connected to Radarserver\n";

struct Delivery {
    std::vector<ts::Step> sends; // what the server sends after the registration
    size_t chunk;                // 0: each step in one write
    long cut_after;              // -1: everything
};

// One run of the client against the fake server, in a folder `tag` of its
// own under `root`, so that runs in parallel do not meet and every run has
// the same host argument (it is printed): the local socket "s" there (the
// client's path-name address holds 13 characters).
ts::RunResult RunClient(const std::string& root, const std::string& tag, const Delivery& d)
{
    const std::string dir = root + "/" + tag;
    const std::string name = "s";
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return ts::RunResult();
    std::vector<ts::Step> script = {ts::Expect(8 + 108)};
    script.insert(script.end(), d.sends.begin(), d.sends.end());
    script.push_back(ts::Close());
    ts::ServerOptions opt;
    opt.local_path = dir + "/" + name;
    opt.chunk = d.chunk;
    opt.cut_after = d.cut_after;
    ts::FakeServer server;
    if (server.Start(script, opt) != 0)
        return ts::RunResult();
    // The attenuator programs are stand-ins that do nothing.
    std::vector<ts::EnvVar> env = {ts::SetEnv("ATTNWATCH_ATTN_ON", "/bin/true"),
                                   ts::SetEnv("ATTNWATCH_ATTN_OFF", "/bin/true"),
                                   ts::SetEnv("ATTNWATCH_LOG_DIR", dir)};
    ts::RunResult r = ts::RunProcess(ATTNWATCH_BINARY, {"-1", name, "1"}, env, dir, RUN_TIMEOUT_MS);
    server.Finish();
    return r;
}

Delivery Whole(const std::string& bytes, long cut_after = -1)
{
    return Delivery{{ts::Send(bytes)}, 0, cut_after};
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

bool StartsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool EndsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Checks one run's ending against the expected one; `full` is the standard
// output of the whole session without its end report. Returns what the run
// printed before its ending, or a text starting with "!" naming the fault.
std::string CheckEnding(const ts::RunResult& r, const Ending& e, const std::string& full)
{
    if (!r.started || r.timed_out || !r.exited)
        return "!did not run to its end (timeout or signal " + std::to_string(r.term_signal) + ")";
    if (r.exit_status != 0)
        return "!exit status " + std::to_string(r.exit_status);
    std::string out = r.out;
    if (!e.report) {
        if (Count(out, REPORT) != 0 || Count(out, CONNECTED) != 1)
            return "!expected the silent exit after one \"Connected\" line";
    } else {
        std::string line = std::string(REPORT) + std::to_string(e.len) + "\tRetCode: " +
                           std::to_string(e.rc) + "\n";
        if (!EndsWith(out, line))
            return "!expected the end report '" + line + "'";
        out.resize(out.size() - line.size());
        if (!e.failure.empty()) {
            std::string tail = e.failure + INIT_FAILED;
            if (!EndsWith(out, tail))
                return "!expected the failed initialization lines";
            out.resize(out.size() - tail.size());
        }
    }
    // Whatever the client printed before it stopped is what it prints at
    // that point of the whole session.
    if (!StartsWith(full, out))
        return "!the output before the ending is not that of the whole session";
    return out;
}

class FaultTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        pieces = SmallSession();
        session = Join(pieces);
        ts::RunResult r = RunClient(dir.path(), "whole", Whole(session));
        ASSERT_TRUE(r.exited && r.exit_status == 0) << r.err;
        wholeOut = r.out;
        std::string tail = std::string(REPORT) + std::to_string(SESSION_BODY) + "\tRetCode: 0\n";
        ASSERT_TRUE(EndsWith(wholeOut, tail)) << wholeOut;
        wholeBody = wholeOut.substr(0, wholeOut.size() - tail.size());
    }

    ts::TempDir dir;
    std::vector<Piece> pieces;
    std::string session;
    std::string wholeOut;  // standard output of the undisturbed session
    std::string wholeBody; // the same without the end report
};

// The whole session makes one level report per frame (aveT 1 s is within
// the dwell time) and each is followed by the attenuator line, since the
// radar transmits.
TEST_F(FaultTest, WholeSessionReportsEveryFrame)
{
    EXPECT_EQ(Count(wholeOut, "AmpQ1:"), 2u) << wholeOut;
    EXPECT_EQ(Count(wholeOut, "agc( maxAmp^2="), 2u) << wholeOut;
    EXPECT_EQ(Count(wholeOut, CONNECTED), 2u);
    EXPECT_EQ(Count(wholeOut, "CLIENT: Waiting for initialization sequence...\n"), 1u);
}

// The stream stops after every byte offset in turn, from nothing at all to
// all but the last byte. Runs go in parallel threads to keep the time of a
// sanitizer build down; the checks run afterwards, in offset order.
TEST_F(FaultTest, CutAfterEveryByte)
{
    const size_t total = session.size();
    std::vector<ts::RunResult> runs(total);
    std::atomic<size_t> next(0);
    unsigned workers = std::max(2u, std::min(8u, std::thread::hardware_concurrency()));
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < workers; w++)
        threads.emplace_back([&]() {
            for (size_t x = next++; x < total; x = next++)
                runs[x] = RunClient(dir.path(), "c" + std::to_string(x), Whole(session, (long)x));
        });
    for (std::thread& t : threads)
        t.join();

    size_t printed = 0;
    for (size_t x = 0; x < total; x++) {
        std::string got = CheckEnding(runs[x], ExpectedEnding(pieces, x), wholeBody);
        ASSERT_FALSE(StartsWith(got, "!")) << "cut after byte " << x << ": " << got.substr(1)
                                           << "\nstdout:\n" << runs[x].out << "\nstderr:\n" << runs[x].err;
        // More bytes received never means less printed.
        ASSERT_GE(got.size(), printed) << "cut after byte " << x;
        printed = got.size();
    }
}

// How the session is cut into writes must not matter: one byte per write,
// and one record per write with a pause between records, give exactly the
// output of the session sent in one write.
TEST_F(FaultTest, PiecesGiveTheOutputOfTheWholeSession)
{
    std::vector<ts::Step> byRecord;
    for (const Piece& p : pieces) {
        byRecord.push_back(ts::Send(p.bytes));
        byRecord.push_back(ts::Stall(2));
    }
    struct Case {
        const char* name;
        Delivery delivery;
    } cases[] = {
        {"one byte per write", Delivery{{ts::Send(session)}, 1, -1}},
        {"one record per write", Delivery{byRecord, 0, -1}},
    };
    for (const Case& c : cases) {
        ts::RunResult r = RunClient(dir.path(), "p", c.delivery);
        ASSERT_TRUE(r.exited && !r.timed_out) << c.name;
        EXPECT_EQ(r.exit_status, 0) << c.name;
        EXPECT_EQ(r.out, wholeOut) << c.name;
    }
}

// A server that goes quiet for a while and then closes: the client waits,
// then ends as it would had the stream stopped there.
TEST_F(FaultTest, StallThenClose)
{
    // Offsets into the session: inside the answer, inside the first frame's
    // header, right after the first frame, inside the second frame's body.
    size_t firstFrameEnd = 0, headerAt = 0, lastBodyAt = 0;
    size_t at = 0;
    for (size_t i = 0; i < pieces.size(); i++) {
        if (pieces[i].kind == HEADER_REC && headerAt == 0)
            headerAt = at + 5;
        if (pieces[i].kind == BODY) {
            if (firstFrameEnd == 0)
                firstFrameEnd = at + pieces[i].bytes.size();
            lastBodyAt = at + 40;
        }
        at += pieces[i].bytes.size();
    }
    const size_t stops[] = {5, headerAt, firstFrameEnd, lastBodyAt};
    for (size_t stop : stops) {
        Delivery d{{ts::Send(session.substr(0, stop)), ts::Stall(300)}, 0, -1};
        ts::RunResult r = RunClient(dir.path(), "st", d);
        std::string got = CheckEnding(r, ExpectedEnding(pieces, stop), wholeBody);
        EXPECT_FALSE(StartsWith(got, "!")) << "stall after byte " << stop << ": " << got << "\n" << r.out;
    }
}

} // namespace
