// The relay in front of a server, its recording, and the replay of a
// recording to attnwatch, all in a temporary folder on local sockets.
#include <gtest/gtest.h>

#include <signal.h>
#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "fake_server.h"
#include "files.h"
#include "messages.h"
#include "netns.h"
#include "process.h"
#include "records.h"
#include "simtest.h"

namespace {

// attnwatch's standard output without the failure reports of its socket
// layer: "[time category CODE: n", the message line, an empty line. Their
// time stamps differ from run to run.
std::vector<std::string> WithoutErrorEntries(const std::string& out)
{
    std::vector<std::string> lines = ts::SplitLines(out);
    std::vector<std::string> kept;
    for (size_t i = 0; i < lines.size(); i++) {
        if (!lines[i].empty() && lines[i][0] == '[' && lines[i].find(" CODE: ") != std::string::npos) {
            i += 2;
            continue;
        }
        kept.push_back(lines[i]);
    }
    return kept;
}

double Now()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + ts.tv_nsec * 1e-9;
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// The pieces of a recording file, joined: the server's stream as recorded.
std::string RecordedStream(const std::string& rec)
{
    std::string stream;
    for (size_t at = 12; at + 12 <= rec.size();) {
        uint32_t n = (uint32_t)(unsigned char)rec[at + 8] << 24 | (uint32_t)(unsigned char)rec[at + 9] << 16 |
                     (uint32_t)(unsigned char)rec[at + 10] << 8 | (uint32_t)(unsigned char)rec[at + 11];
        stream += rec.substr(at + 12, n);
        at += 12 + n;
    }
    return stream;
}

class RelayReplayTest : public RadarsimTest {
protected:
    // A switch program that prints nothing: attnwatch's output then holds
    // only what it prints itself. With real, it tells radarsim.
    std::string QuietSwitch(const std::string& word, const std::string& real)
    {
        std::string path = dir + "/quiet-" + word;
        std::string script = "#!/bin/sh\n";
        script += real.empty() ? "exit 0\n" : "exec '" + real + "' >/dev/null\n";
        EXPECT_EQ(ts::WriteFile(path, script, 0755), 0);
        return path;
    }

    // A simulator on "sim", started with sim_args and logging into simlogs,
    // behind a relay on "srv" with a time limit of 1 s; both serve once
    // this returns, and *stuck is a client connected to the relay that has
    // sent nothing yet.
    void StartRelayedSimulator(ts::Process& sim, ts::Process& relay, const std::vector<std::string>& sim_args,
                               int* stuck)
    {
        ASSERT_EQ(mkdir((dir + "/simlogs").c_str(), 0755), 0);
        std::vector<std::string> args = sim_args;
        args.insert(args.end(), {"--log-dir", "simlogs", "-1", "sim"});
        ASSERT_EQ(sim.Start(RADARSIM_BIN, args, {}, dir, Logs("sim")), 0);
        ASSERT_TRUE(ts::WaitForPath(dir + "/sim"));
        ASSERT_EQ(relay.Start(RADARSIM_BIN, {"--relay", "-1", "sim", "--time-limit", "1", "--log-dir", ".", "-1", "srv"},
                              {}, dir, Logs("relay")),
                  0);
        ASSERT_TRUE(ts::WaitForPath(dir + "/srv"));
        *stuck = ConnectLocal(dir + "/srv");
        ASSERT_GE(*stuck, 0);
    }

    // One session through a relay that records into rec_name, against a
    // fake server that sends stream and closes; the client registers with
    // pass and gets every byte.
    void RecordSession(const std::string& stream, const std::string& pass, const std::string& rec_name)
    {
        ts::FakeServer server;
        ASSERT_EQ(server.Start({ts::Expect(8 + 108), ts::Send(stream), ts::Close()}, ts::ServerOptions()), 0);
        ts::Process relay;
        ASSERT_EQ(relay.Start(RADARSIM_BIN,
                              {"--once", "--relay", std::to_string(server.Port()), "127.0.0.1", "--record",
                               rec_name, "--log-dir", ".", "-1", "srv"},
                              {}, dir, Logs("relay")),
                  0);
        ASSERT_TRUE(ts::WaitForPath(dir + "/srv"));
        int fd = ConnectLocal(dir + "/srv");
        ASSERT_GE(fd, 0);
        std::string req = ts::ClientRequest("atten", pass);
        ASSERT_EQ(send(fd, req.data(), req.size(), 0), (ssize_t)req.size());
        EXPECT_EQ(ReadUntilClosed(fd), stream) << "the relay passes everything on";
        close(fd);
        EXPECT_EQ(ts::ExitCode(relay.Wait(20000)), 0);
        ts::ServerResult s = server.Finish();
        EXPECT_TRUE(s.failures.empty()) << s.failures[0];
    }

    ts::RunResult Attnwatch(const std::string& path, const std::string& aveT,
                            const std::vector<ts::EnvVar>& env)
    {
        return ts::RunProcess(ATTNWATCH_BIN, {"-1", path, aveT}, env, dir, 30000);
    }
};

const char kPass[] = "Pw-only-here";

TEST_F(RelayReplayTest, ReplayPrintsWhatTheLiveRunPrinted)
{
    // The closed loop of the demo, through the relay: the attenuator goes
    // in and out, so the recording holds three parameter blocks.
    ts::Process sim;
    ASSERT_EQ(sim.Start(RADARSIM_BIN,
                        {"--once", "--speed", "200", "--duration", "600", "--level-course",
                         "70,90,600", "--control", "ctl", "--pass", kPass, "--log-dir", ".", "-1",
                         "sim"},
                        {}, dir, Logs("sim")),
              0);
    ASSERT_TRUE(ts::WaitForPath(dir + "/sim"));
    ts::Process relay;
    ASSERT_EQ(relay.Start(RADARSIM_BIN,
                          {"--once", "--relay", "-1", "sim", "--record", "night.rec", "-1", "srv"},
                          {}, dir, Logs("relay")),
              0);
    ASSERT_TRUE(ts::WaitForPath(dir + "/srv"));
    ts::RunResult live =
        Attnwatch("srv", "20",
                  {ts::SetEnv("ATTNWATCH_PASS", kPass), ts::SetEnv("RADARSIM_CONTROL", "ctl"),
                   ts::SetEnv("ATTNWATCH_ATTN_ON", QuietSwitch("on", SWITCH_ON_BIN)),
                   ts::SetEnv("ATTNWATCH_ATTN_OFF", QuietSwitch("off", SWITCH_OFF_BIN))});
    ASSERT_EQ(ts::ExitCode(live), 0);
    EXPECT_EQ(ts::ExitCode(relay.Wait(5000)), 0);
    EXPECT_EQ(ts::ExitCode(sim.Wait(5000)), 0);
    ASSERT_NE(live.out.find("Attn: 10"), std::string::npos) << "the live run switched";
    ASSERT_NE(live.out.find("Data: 468\tRetCode: 0"), std::string::npos);

    std::string rec = ts::ReadFile(dir + "/night.rec");
    ASSERT_GT(rec.size(), 12u);
    EXPECT_EQ(rec.substr(0, 12), std::string("RADARREC\0\0\0\1", 12));
    EXPECT_EQ(rec.find(kPass), std::string::npos) << "the password went into the recording";
    EXPECT_NE(rec.find("Data client"), std::string::npos);

    // Replayed as fast as the socket takes it, and paced at 4 times the
    // recorded speed: the same lines either way. The switch programs now
    // do nothing, as the recorded stream decides the attenuation.
    const std::vector<std::vector<std::string>> modes = {{"--fast"}, {"--speed", "4"}};
    for (const std::vector<std::string>& mode : modes) {
        SCOPED_TRACE(mode[0]);
        std::vector<std::string> args = {"--once", "--replay", "night.rec", "--pass", kPass};
        args.insert(args.end(), mode.begin(), mode.end());
        args.insert(args.end(), {"--log-dir", ".", "-1", "srv"});
        ts::Process replay;
        ASSERT_EQ(replay.Start(RADARSIM_BIN, args, {}, dir, Logs("replay")), 0);
        ASSERT_TRUE(ts::WaitForPath(dir + "/srv"));
        double start = Now();
        ts::RunResult again =
            Attnwatch("srv", "20",
                      {ts::SetEnv("ATTNWATCH_PASS", kPass),
                       ts::SetEnv("ATTNWATCH_ATTN_ON", QuietSwitch("on", "")),
                       ts::SetEnv("ATTNWATCH_ATTN_OFF", QuietSwitch("off", ""))});
        double took = Now() - start;
        ASSERT_EQ(ts::ExitCode(again), 0);
        EXPECT_EQ(ts::ExitCode(replay.Wait(5000)), 0);
        EXPECT_EQ(WithoutErrorEntries(again.out), WithoutErrorEntries(live.out));
        if (mode[0] == "--speed") {
            // The live stream took about 3 s (600 frames at 200 times real
            // time); a quarter of that is the least a paced replay takes.
            // A speed that multiplied the gaps would take 12 s: half of
            // that bounds it from above, far from the 0.75 s it takes.
            EXPECT_GT(took, 0.6);
            EXPECT_LT(took, 6.0);
        }
        struct stat st;
        EXPECT_NE(stat((dir + "/srv").c_str(), &st), 0) << "socket left behind";
    }
}

struct LostStepCase {
    const char* what;
    std::string stream; // what the server sends after the registration
    size_t lost_at;     // where the follower of the dialogue loses step
};

// Streams after which the dialogue cannot be followed, each with the
// password in an echo beyond that point. The recording fails closed: it
// keeps what came before the point and stops with an error entry that
// names it; the client gets every byte all the same.
TEST_F(RelayReplayTest, RecordingStopsWhereTheStreamLeavesTheDialogue)
{
    const std::string pw = "Pw-only-here";
    ts::RegisterDcFields fields;
    fields.Name = "atten";
    fields.Pass = pw;
    std::string echo = ts::RegisterDcBytes(fields);
    fields.size = 112;
    std::string echo112 = ts::RegisterDcBytes(fields) + std::string(4, '\0');
    fields.size = 4;
    std::string echo4 = ts::RegisterDcBytes(fields);
    ts::InitDcFields ic;
    ic.HTotal = 2;
    std::string answer("Data client 'atten' registered", 31);
    std::string param = "PARAM..." + ts::InitDcBytes(ic) + echo;
    size_t after_echo = answer.size() + echo.size();
    const LostStepCase cases[] = {
        {"unknown signature", answer + echo + param + "BOGUS..." + echo,
         after_echo + param.size()},
        {"RDATA before the first PARAM", answer + echo + "RDATA..." + ts::HeaderBytes(1, 2) + echo,
         after_echo},
        {"echo announcing 112 bytes", answer + echo112 + param, after_echo},
        {"echo sent twice", answer + echo + echo + param, after_echo},
        {"echo announcing 4 bytes", answer + echo4 + param, answer.size()},
    };
    for (const LostStepCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string rec_name = std::string("lost") + std::to_string(&c - cases) + ".rec";
        RecordSession(c.stream, pw, rec_name);

        std::string rec = ts::ReadFile(dir + "/" + rec_name);
        EXPECT_EQ(rec.find(pw), std::string::npos) << "the password went into the recording";
        std::string kept = RecordedStream(rec);
        EXPECT_EQ(kept.size(), c.lost_at);
        EXPECT_EQ(kept.substr(0, answer.size()), answer);
        std::string entry = "Recording stopped: the server's stream left the dialogue at byte offset " +
                            std::to_string(c.lost_at) + "; the relay goes on";
        EXPECT_NE(ts::ReadFile(dir + "/error.log").find(entry), std::string::npos);
        struct stat st;
        ASSERT_EQ(stat((dir + "/" + rec_name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << "a recording is the owner's alone";
    }
}

// A password that fills its field, with no NUL after it: the recording
// holds the server's stream with every byte of it zero in each echo, and
// nothing else changed.
TEST_F(RelayReplayTest, RecordingHoldsNoByteOfAFullWidthPassword)
{
    const std::string pw = "0123456789abcdefghijklmnopqrstuv";
    ASSERT_EQ(pw.size(), 32u);
    ts::RegisterDcFields fields;
    fields.Name = "atten";
    fields.Pass = pw;
    const std::string echo = ts::RegisterDcBytes(fields);
    fields.Pass = "";
    const std::string blank = ts::RegisterDcBytes(fields);
    ts::InitDcFields ic;
    ic.HTotal = 2;
    const std::string answer("Data client 'atten' registered", 31);
    const std::string param = "PARAM..." + ts::InitDcBytes(ic);
    const std::string stream = answer + echo + param + echo + "TRMNT...";
    RecordSession(stream, pw, "full.rec");
    EXPECT_EQ(RecordedStream(ts::ReadFile(dir + "/full.rec")), answer + blank + param + blank + "TRMNT...");
}

TEST_F(RelayReplayTest, ExistingRecordingIsNeverOverwritten)
{
    ASSERT_EQ(ts::WriteFile(dir + "/night.rec", "last night's recording"), 0);
    ts::RunResult r = ts::RunProcess(
        RADARSIM_BIN, {"--relay", "-1", "sim", "--record", "night.rec", "-1", "srv"}, {}, dir, 5000);
    EXPECT_EQ(ts::ExitCode(r), 1);
    EXPECT_NE(r.err.find("night.rec exists; a recording is never written over an existing file"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(ts::ReadFile(dir + "/night.rec"), "last night's recording");
    struct stat st;
    EXPECT_NE(stat((dir + "/srv").c_str(), &st), 0) << "socket left behind";
}

TEST_F(RelayReplayTest, FailedRecordingWriteIsReportedOnceAndTheRelayGoesOn)
{
    // A file size limit of 4096 bytes for the relay: the recording fails
    // after a few frames, the logs stay below it. Paced frames (5 ms apart)
    // arrive as pieces of one frame, so the first pieces fit.
    ASSERT_EQ(mkdir((dir + "/simlogs").c_str(), 0755), 0);
    ts::Process sim;
    ASSERT_EQ(sim.Start(RADARSIM_BIN,
                        {"--once", "--speed", "200", "--frames", "40", "--log-dir", "simlogs", "-1",
                         "sim"},
                        {}, dir, Logs("sim")),
              0);
    ASSERT_TRUE(ts::WaitForPath(dir + "/sim"));
    ts::Process relay;
    std::string cmd = std::string("ulimit -f 8 && exec '") + RADARSIM_BIN +
                      "' --once --relay -1 sim --record r.rec --log-dir . -1 srv";
    ASSERT_EQ(relay.Start("/bin/sh", {"-c", cmd}, {}, dir, Logs("relay")), 0);
    ASSERT_TRUE(ts::WaitForPath(dir + "/srv"));
    ts::RunResult cli = Attnwatch("srv", "5", {});
    EXPECT_NE(cli.out.find("Data: 468\tRetCode: 0"), std::string::npos) << cli.out;
    EXPECT_EQ(ts::ExitCode(relay.Wait(5000)), 0);
    EXPECT_EQ(ts::ExitCode(sim.Wait(5000)), 0);
    std::string errors = ts::ReadFile(dir + "/error.log");
    EXPECT_EQ(Count(errors, "Recording stopped: cannot write the recording; the relay goes on"), 1u)
        << errors;
    // The recording ends with its last whole piece: it replays without a word.
    std::string rec = ts::ReadFile(dir + "/r.rec");
    EXPECT_GT(rec.size(), 12u);
    EXPECT_LE(rec.size(), 4096u);
    ts::Process replay;
    ASSERT_EQ(replay.Start(RADARSIM_BIN, {"--once", "--fast", "--replay", "r.rec", "-1", "rep"}, {}, dir),
              0);
    ASSERT_TRUE(ts::WaitForPath(dir + "/rep"));
    ts::RunResult again = Attnwatch("rep", "5", {});
    EXPECT_NE(again.out.find("Initialization Client Structure"), std::string::npos) << again.out;
    ts::RunResult r = replay.Wait(5000);
    EXPECT_EQ(ts::ExitCode(r), 0);
    EXPECT_EQ(r.err, "");
}

// A recording made by hand from the format's table: a session of one frame.
std::string PieceBytes(uint64_t t_us, const std::string& data)
{
    return ts::Be32((uint32_t)(t_us >> 32)) + ts::Be32((uint32_t)t_us) +
           ts::Be32((uint32_t)data.size()) + data;
}

std::string OneFrameRecording(uint32_t version)
{
    ts::RegisterDcFields echo;
    echo.Name = "atten";
    ts::InitDcFields ic = ts::StationParams(2, false, 0);
    // single channel, 16-bit intensity and variance: 2 x 4 + 68 bytes
    std::string body = ts::Moments16({100, 200}) + ts::Moments16({10, 20});
    ts::SrvinetFields si;
    si.Tm = 1000;
    si.NPw1 = 1e5f;
    body += ts::SrvinetBytes(si);
    return "RADARREC" + ts::Be32(version) +
           PieceBytes(0, std::string("Data client 'atten' registered", 31) +
                             ts::RegisterDcBytes(echo)) +                   // bytes 12 to 181
           PieceBytes(10, "PARAM..." + ts::InitDcBytes(ic) + ts::RegisterDcBytes(echo)) +
           PieceBytes(20, "RDATA..." + ts::HeaderBytes(1, 1000) + body) +
           PieceBytes(30, "TRMNT...");
}

struct ReplayCase {
    const char* what;
    std::string image;
    int status;          // radarsim's exit status; 0: it serves
    std::string message; // on its standard error
};

TEST_F(RelayReplayTest, BrokenRecordings)
{
    std::string whole = OneFrameRecording(1);
    // The last piece (12 + 8 bytes) begins 20 bytes before the end.
    std::string last_at = std::to_string(whole.size() - 20);
    const ReplayCase cases[] = {
        {"truncated", whole.substr(0, whole.size() - 3), 0,
         "truncated piece at byte offset " + last_at +
             ": 5 of 8 bytes; replaying the 3 whole pieces before it"},
        {"newer version", OneFrameRecording(2), 1, "format version 2, newer than version 1"},
        {"not a recording", "RADARSIM" + whole.substr(8), 1, "not a radarsim recording"},
        {"nothing whole", whole.substr(0, 40), 1, "truncated piece at byte offset 12"},
    };
    for (const ReplayCase& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(ts::WriteFile(dir + "/cut.rec", c.image), 0);
        ts::Process replay;
        ASSERT_EQ(replay.Start(RADARSIM_BIN, {"--once", "--fast", "--replay", "cut.rec", "-1", "srv"},
                               {}, dir),
                  0);
        if (c.status != 0) {
            ts::RunResult r = replay.Wait(5000);
            EXPECT_EQ(ts::ExitCode(r), c.status);
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
            continue;
        }
        ASSERT_TRUE(ts::WaitForPath(dir + "/srv"));
        ts::RunResult cli = Attnwatch("srv", "0", {});
        ts::RunResult r = replay.Wait(5000);
        EXPECT_EQ(ts::ExitCode(r), 0);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Served up to the last whole piece: the parameter block and the
        // frame's report, and then the server closed.
        EXPECT_NE(cli.out.find("HTotal: 2"), std::string::npos) << cli.out;
        EXPECT_NE(cli.out.find("NPw1:100000.0 "), std::string::npos) << cli.out;
        EXPECT_NE(cli.out.find("Data: 76\tRetCode: 0"), std::string::npos) << cli.out;
    }
}

// A FIFO under the recording's name, at the start or swapped in after the
// start's check: the open would wait for a writer. radarsim refuses it at
// the start and breaks off the session of a later client, which is closed.
TEST_F(RelayReplayTest, ReplayTakesOnlyARegularFile)
{
    ASSERT_EQ(mkfifo((dir + "/pipe.rec").c_str(), 0600), 0);
    ts::RunResult r = ts::RunProcess(RADARSIM_BIN, {"--once", "--replay", "pipe.rec", "-1", "srv"}, {}, dir, 5000);
    EXPECT_EQ(ts::ExitCode(r), 1);
    EXPECT_NE(r.err.find("radarsim: pipe.rec: not a regular file"), std::string::npos) << r.err;
    struct stat st;
    EXPECT_NE(stat((dir + "/srv").c_str(), &st), 0) << "bound before the recording was checked";

    ASSERT_EQ(ts::WriteFile(dir + "/one.rec", OneFrameRecording(1)), 0);
    ts::Process replay;
    ASSERT_EQ(replay.Start(RADARSIM_BIN, {"--once", "--replay", "one.rec", "--log-dir", ".", "-1", "srv"}, {}, dir,
                           Logs("replay")),
              0);
    ASSERT_TRUE(ts::WaitForPath(dir + "/srv"));
    ASSERT_EQ(rename((dir + "/pipe.rec").c_str(), (dir + "/one.rec").c_str()), 0);
    int fd = ConnectLocal(dir + "/srv");
    ASSERT_GE(fd, 0);
    std::string req = ts::ClientRequest("atten", "atten");
    ASSERT_EQ(send(fd, req.data(), req.size(), 0), (ssize_t)req.size());
    EXPECT_EQ(ts::ExitCode(replay.Wait(5000)), 0) << "the session waited on the FIFO";
    EXPECT_EQ(ReadUntilClosed(fd), "");
    close(fd);
    EXPECT_NE(ts::ReadFile(dir + "/error.log").find("not a regular file"), std::string::npos);
}

// Piece times of 2^62 and 2^64 - 1 microseconds: each gap is replayed as
// at most 600 s, here at 1000 times the recorded pace, so the frame and
// the end of transmission come.
TEST_F(RelayReplayTest, ReplayBoundsTheWaitBetweenPieces)
{
    std::string whole = OneFrameRecording(1);
    // The last two pieces, RDATA (12 + 96 bytes) and TRMNT (12 + 8), get
    // the far times.
    size_t trmnt_at = whole.size() - 20;
    size_t rdata_at = trmnt_at - (12 + 8 + 12 + 76);
    whole.replace(rdata_at, 8, ts::Be32(1u << 30) + ts::Be32(0));
    whole.replace(trmnt_at, 8, ts::Be32(0xFFFFFFFFu) + ts::Be32(0xFFFFFFFFu));
    ASSERT_EQ(ts::WriteFile(dir + "/far.rec", whole), 0);
    ts::Process replay;
    ASSERT_EQ(replay.Start(RADARSIM_BIN, {"--once", "--speed", "1000", "--replay", "far.rec", "-1", "srv"}, {}, dir,
                           Logs("replay")),
              0);
    ASSERT_TRUE(ts::WaitForPath(dir + "/srv"));
    ts::RunResult cli = ts::RunProcess(ATTNWATCH_BIN, {"-1", "srv", "0"}, {}, dir, 15000);
    EXPECT_FALSE(cli.timed_out) << "the replay waited for the far piece time";
    EXPECT_NE(cli.out.find("NPw1:100000.0 "), std::string::npos) << cli.out;
    EXPECT_NE(cli.out.find("Data: 76\tRetCode: 0"), std::string::npos) << cli.out;
    EXPECT_EQ(ts::ExitCode(replay.Wait(5000)), 0);
}

TEST_F(RelayReplayTest, LoopRepeatsTheTransmissionWithoutItsEnd)
{
    ASSERT_EQ(ts::WriteFile(dir + "/one.rec", OneFrameRecording(1)), 0);
    ts::Process replay;
    ASSERT_EQ(replay.Start(RADARSIM_BIN,
                           {"--fast", "--loop", "--replay", "one.rec", "--log-dir", ".", "-1", "srv"},
                           {}, dir, Logs("replay")),
              0);
    ASSERT_TRUE(ts::WaitForPath(dir + "/srv"));
    int fd = ConnectLocal(dir + "/srv");
    ASSERT_GE(fd, 0);
    std::string req = ts::ClientRequest("atten", "atten");
    ASSERT_EQ(send(fd, req.data(), req.size(), 0), (ssize_t)req.size());
    // One pass after the answer: PARAM..., INIT_DC, echo, RDATA..., HEADER
    // and a body of 76 bytes: 8 + 112 + 108 + 8 + 12 + 76 = 324 bytes.
    const size_t answer = 31 + 108;
    const size_t pass = 324;
    // Five passes; the server repeats without end, so the read stops there.
    std::string got = ReadUntilClosed(fd, answer + 5 * pass - 1);
    close(fd);
    ASSERT_GE(got.size(), answer + 5 * pass);
    got.resize(answer + 5 * pass);
    EXPECT_EQ(Count(got, "Data client"), 1u);
    EXPECT_EQ(Count(got, "PARAM..."), 5u);
    EXPECT_EQ(Count(got, "RDATA..."), 5u);
    EXPECT_EQ(Count(got, "TRMNT..."), 0u);
    EXPECT_EQ(got.compare(answer, 8, "PARAM..."), 0);
    EXPECT_EQ(got.compare(answer + 4 * pass, 8, "PARAM..."), 0);
    EXPECT_EQ(replay.Signal(SIGTERM), 0);
    EXPECT_EQ(ts::ExitCode(replay.Wait(5000)), 0);
}

struct PassCase {
    const char* what;
    std::vector<std::string> args; // before --replay
    std::string recording;
    std::string stream; // what the client gets
    std::string logged; // the replay's last entry
};

// A replay without --loop plays its recording once, and so does --loop
// on a recording that holds no signature loop to repeat (a server that
// refused the registration); the log counts the passes.
TEST_F(RelayReplayTest, ReplayPlaysOnceWhereThereIsNothingToRepeat)
{
    const std::string refusal("Registration of 'atten' refused", 32);
    const std::string one = OneFrameRecording(1);
    const std::string one_stream = RecordedStream(one);
    const PassCase cases[] = {
        {"without --loop", {"--once", "--fast"}, one, one_stream, "Replay ended <" + std::to_string(one_stream.size()) +
                                                                     " bytes in 1 pass>"},
        {"--loop on a refusal", {"--once", "--fast", "--loop"}, "RADARREC" + ts::Be32(1) + PieceBytes(0, refusal),
         refusal, "Replay ended <32 bytes in 1 pass>"},
    };
    for (const PassCase& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(ts::WriteFile(dir + "/pass.rec", c.recording), 0);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--replay", "pass.rec", "--log-dir", ".", "-1", "srv"});
        ts::Process replay;
        ASSERT_EQ(replay.Start(RADARSIM_BIN, args, {}, dir, Logs("replay")), 0);
        ASSERT_TRUE(ts::WaitForPath(dir + "/srv"));
        int fd = ConnectLocal(dir + "/srv");
        ASSERT_GE(fd, 0);
        std::string req = ts::ClientRequest("atten", "atten");
        ASSERT_EQ(send(fd, req.data(), req.size(), 0), (ssize_t)req.size());
        std::string got = ReadUntilClosed(fd, 4 * c.stream.size());
        close(fd);
        EXPECT_EQ(ts::ExitCode(replay.Wait(5000)), 0);
        EXPECT_TRUE(got == c.stream) << got.size() << " bytes of " << c.stream.size();
        std::string events = ts::ReadFile(dir + "/rdsrv.log");
        EXPECT_NE(events.find(c.logged), std::string::npos) << events;
        ASSERT_EQ(unlink((dir + "/rdsrv.log").c_str()), 0);
    }
}

// Registers as attnwatch does and reads until at least want bytes came.
int ClientReading(const std::string& path, size_t want)
{
    int fd = ConnectLocal(path);
    if (fd < 0)
        return -1;
    std::string req = ts::ClientRequest("atten", "atten");
    if (send(fd, req.data(), req.size(), 0) != (ssize_t)req.size()) {
        close(fd);
        return -1;
    }
    size_t got = 0;
    char buf[4096];
    struct pollfd p = {fd, POLLIN, 0};
    while (got < want && poll(&p, 1, 5000) == 1) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        got += (size_t)n;
    }
    if (got < want) {
        close(fd);
        return -1;
    }
    return fd;
}

// The upstream went in the middle of a frame: the recording's last piece
// holds "RDATA...", the header and 40 of the 76 bytes of the body. A loop
// leaves that cut frame out, says so once, and every pass is whole.
TEST_F(RelayReplayTest, LoopLeavesOutARecordCutByTheEnd)
{
    std::string whole = OneFrameRecording(1);
    std::string cut_frame = "RDATA..." + ts::HeaderBytes(2, 1001) + std::string(40, '\x11');
    std::string image = whole.substr(0, whole.size() - 20) + PieceBytes(30, cut_frame);
    ASSERT_EQ(ts::WriteFile(dir + "/cut.rec", image), 0);
    ts::Process replay;
    ASSERT_EQ(replay.Start(RADARSIM_BIN,
                           {"--fast", "--loop", "--replay", "cut.rec", "--log-dir", ".", "-1", "srv"},
                           {}, dir, Logs("replay")),
              0);
    ASSERT_TRUE(ts::WaitForPath(dir + "/srv"));
    // As in the loop above: the answer, then passes of 324 bytes.
    const size_t answer = 31 + 108;
    const size_t pass = 324;
    int fd = ClientReading(dir + "/srv", 0);
    ASSERT_GE(fd, 0);
    // Five passes; the server repeats without end, so the read stops there.
    std::string got = ReadUntilClosed(fd, answer + 5 * pass - 1);
    close(fd);
    ASSERT_GE(got.size(), answer + 5 * pass);
    got.resize(answer + 5 * pass);
    for (size_t k = 0; k < 5; k++) {
        EXPECT_EQ(got.compare(answer + k * pass, 8, "PARAM..."), 0) << "pass " << k;
        EXPECT_EQ(got.compare(answer + k * pass + 228, 8, "RDATA..."), 0) << "pass " << k;
    }
    EXPECT_EQ(got.find(std::string(40, '\x11')), std::string::npos) << "the cut frame was sent";
    EXPECT_EQ(replay.Signal(SIGTERM), 0);
    EXPECT_EQ(ts::ExitCode(replay.Wait(5000)), 0);
    std::string said = "the last 60 bytes of the stream are no whole record (from stream offset " +
                       std::to_string(answer + pass) + "); --loop leaves them out";
    std::string err = ts::ReadFile(dir + "/replay.err");
    EXPECT_EQ(Count(err, "radarsim: cut.rec: " + said + "\n"), 1u) << err;
    EXPECT_EQ(Count(ts::ReadFile(dir + "/error.log"), said + " <cut.rec>"), 1u);
}

// A replay client that registers and reads nothing: the looping replay
// fills its socket buffers, the send waits for room no longer than the time
// limit, and the next client is served.
TEST_F(RelayReplayTest, ReplayDropsAClientThatStopsReading)
{
    ASSERT_EQ(ts::WriteFile(dir + "/one.rec", OneFrameRecording(1)), 0);
    ts::Process replay;
    ASSERT_EQ(replay.Start(RADARSIM_BIN,
                           {"--fast", "--loop", "--time-limit", "1", "--replay", "one.rec", "--log-dir", ".",
                            "-1", "srv"},
                           {}, dir, Logs("replay")),
              0);
    ASSERT_TRUE(ts::WaitForPath(dir + "/srv"));
    int deaf = ConnectLocal(dir + "/srv");
    ASSERT_GE(deaf, 0);
    std::string req = ts::ClientRequest("atten", "atten");
    ASSERT_EQ(send(deaf, req.data(), req.size(), 0), (ssize_t)req.size());
    int next = ClientReading(dir + "/srv", 31 + 108 + 3 * 324);
    EXPECT_GE(next, 0) << "the next client was not served";
    if (next >= 0)
        close(next);
    close(deaf);
    EXPECT_EQ(replay.Signal(SIGTERM), 0);
    EXPECT_EQ(ts::ExitCode(replay.Wait(5000)), 0);
    EXPECT_NE(ts::ReadFile(dir + "/netsrv.log").find("Client read nothing within the time limit; connection dropped"),
              std::string::npos);
}

// The recording is cut at a piece's end after the start's check: the
// session is broken off, and the error entry says what happened.
TEST_F(RelayReplayTest, RecordingCutShorterAfterTheStartIsNamed)
{
    std::string whole = OneFrameRecording(1);
    ASSERT_EQ(ts::WriteFile(dir + "/one.rec", whole), 0);
    ts::Process replay;
    ASSERT_EQ(replay.Start(RADARSIM_BIN, {"--once", "--fast", "--replay", "one.rec", "--log-dir", ".", "-1", "srv"},
                           {}, dir, Logs("replay")),
              0);
    ASSERT_TRUE(ts::WaitForPath(dir + "/srv"));
    // The header and the answer's piece stay: 12 + 12 + 139 bytes.
    ASSERT_EQ(truncate((dir + "/one.rec").c_str(), 12 + 12 + 139), 0);
    ts::RunResult cli = Attnwatch("srv", "0", {});
    EXPECT_EQ(ts::ExitCode(replay.Wait(5000)), 0);
    EXPECT_NE(ts::ReadFile(dir + "/error.log")
                  .find("the recording ends after 1 of its 4 pieces: it was cut shorter since radarsim "
                        "started <one.rec>"),
              std::string::npos)
        << ts::ReadFile(dir + "/error.log");
}

TEST_F(RelayReplayTest, RelaySurvivesClientsAndServersThatGo)
{
    ts::Process relay;
    ASSERT_EQ(relay.Start(RADARSIM_BIN,
                          {"--relay", "-1", "sim", "--record", "r.rec", "--log-dir", ".", "-1", "srv"},
                          {}, dir, Logs("relay")),
              0);
    ASSERT_TRUE(ts::WaitForPath(dir + "/srv"));

    // No server yet: the client's connection ends, the relay stays. The
    // relay takes a client once it has sent something, as radarsim takes
    // every client, so this one sends its signature at once: the relay
    // then tries the server before the test starts one.
    int fd = ConnectLocal(dir + "/srv");
    ASSERT_GE(fd, 0);
    ASSERT_EQ(send(fd, "CLIENT..", 8, MSG_NOSIGNAL), 8);
    EXPECT_EQ(ReadUntilClosed(fd), "");
    close(fd);

    ASSERT_EQ(mkdir((dir + "/simlogs").c_str(), 0755), 0);
    ts::Process sim;
    ASSERT_EQ(sim.Start(RADARSIM_BIN, {"--speed", "100", "--log-dir", "simlogs", "-1", "sim"}, {}, dir,
                        Logs("sim")),
              0);
    ASSERT_TRUE(ts::WaitForPath(dir + "/sim"));

    // A client that leaves mid-stream, after some frames.
    fd = ClientReading(dir + "/srv", 3000);
    ASSERT_GE(fd, 0);
    close(fd);

    // A server that goes mid-stream: the client's connection ends too.
    fd = ClientReading(dir + "/srv", 3000);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(sim.Signal(SIGTERM), 0);
    EXPECT_EQ(ts::ExitCode(sim.Wait(5000)), 0);
    ReadUntilClosed(fd);
    close(fd);

    // The relay still serves: a whole session through a new server.
    ts::Process sim2;
    ASSERT_EQ(sim2.Start(RADARSIM_BIN, {"--once", "--fast", "--frames", "5", "-1", "sim"}, {}, dir,
                         Logs("sim2")),
              0);
    ASSERT_TRUE(ts::WaitForPath(dir + "/sim"));
    ts::RunResult cli = Attnwatch("srv", "2", {});
    EXPECT_NE(cli.out.find("Data: 468\tRetCode: 0"), std::string::npos) << cli.out;
    EXPECT_EQ(ts::ExitCode(sim2.Wait(5000)), 0);

    EXPECT_EQ(relay.Signal(SIGTERM), 0);
    EXPECT_EQ(ts::ExitCode(relay.Wait(5000)), 0);
    // One recording per session that reached the server, each a new file.
    for (const char* f : {"r.rec", "r.rec.2", "r.rec.3"}) {
        std::string rec = ts::ReadFile(dir + "/" + f);
        EXPECT_EQ(rec.compare(0, 8, "RADARREC"), 0) << f;
    }
    std::string last = ts::ReadFile(dir + "/r.rec.3");
    EXPECT_NE(last.find("TRMNT..."), std::string::npos);
    std::string net = ts::ReadFile(dir + "/netsrv.log");
    // The client that left is either noticed closing or failing a send.
    for (const char* logged : {"Relay cannot reach the server", "Relay session ended: the client",
                               "Relay session ended: the server closed"})
        EXPECT_NE(net.find(logged), std::string::npos) << logged;
}

// A client that registers through the relay and then reads nothing: the
// relay's send to it blocks once the socket buffers are full. The send
// time limit drops it, and the next client gets its whole session.
TEST_F(RelayReplayTest, RelayDropsAClientThatStopsReading)
{
    ts::Process sim;
    ts::Process relay;
    int stuck = -1;
    ASSERT_NO_FATAL_FAILURE(StartRelayedSimulator(sim, relay, {"--fast", "--frames", "20000"}, &stuck));
    std::string req = ts::ClientRequest("atten", "atten");
    ASSERT_EQ(send(stuck, req.data(), req.size(), 0), (ssize_t)req.size());

    ts::RunResult next = ts::RunProcess(ATTNWATCH_BIN, {"-1", "srv", "3600"}, {}, dir, 15000);
    close(stuck);
    EXPECT_FALSE(next.timed_out) << "the next client waited behind the one that reads nothing";
    EXPECT_NE(next.out.find("Data: 468\tRetCode: 0"), std::string::npos);
    EXPECT_EQ(relay.Signal(SIGTERM), 0);
    EXPECT_EQ(ts::ExitCode(relay.Wait(5000)), 0);
    EXPECT_EQ(sim.Signal(SIGTERM), 0);
    EXPECT_EQ(ts::ExitCode(sim.Wait(5000)), 0);
    std::string net = ts::ReadFile(dir + "/netsrv.log");
    EXPECT_EQ(Count(net, "Relay session ended: the client read nothing within the time limit"), 1u) << net;
}

// Sends to fd until the peer refuses (its end is closed) or limit bytes
// went in, waiting at most 20 s in all for room; the bytes taken.
// *refused: the peer's end was closed.
size_t SendUntilRefused(int fd, size_t limit, bool* refused)
{
    const std::string block(65536, 'x');
    size_t taken = 0;
    *refused = false;
    for (int waits = 0; taken < limit && waits < 200;) {
        ssize_t n = send(fd, block.data(), block.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            taken += (size_t)n;
            continue;
        }
        if (n < 0 && (errno == EPIPE || errno == ECONNRESET)) {
            *refused = true;
            break;
        }
        struct pollfd p = {fd, POLLOUT, 0};
        poll(&p, 1, 100);
        waits++;
    }
    return taken;
}

struct StuckClientCase {
    const char* what;
    std::vector<std::string> args; // radarsim's, with a time limit of 1 s
    const char* dropped;           // its entry in netsrv.log
};

// A client that registers and then reads nothing: once the send time limit
// has passed, the relay and the replay alike drop it at once, without the
// grace in which a client that read its stream may close first: nothing
// more of what it sends is taken. The next client is served.
TEST_F(RelayReplayTest, ClientThatStopsReadingIsDroppedAtOnce)
{
    ASSERT_EQ(ts::WriteFile(dir + "/one.rec", OneFrameRecording(1)), 0);
    ASSERT_EQ(mkdir((dir + "/simlogs").c_str(), 0755), 0);
    const StuckClientCase cases[] = {
        {"relay", {"--relay", "-1", "sim", "--time-limit", "1", "--log-dir", ".", "-1", "srv"},
         "Relay session ended: the client read nothing within the time limit"},
        {"replay", {"--fast", "--loop", "--replay", "one.rec", "--time-limit", "1", "--log-dir", ".", "-1", "srv"},
         "Client read nothing within the time limit; connection dropped"},
    };
    ts::Process sim;
    ASSERT_EQ(sim.Start(RADARSIM_BIN, {"--fast", "--frames", "1000000", "--log-dir", "simlogs", "-1", "sim"}, {},
                        dir, Logs("sim")),
              0);
    ASSERT_TRUE(ts::WaitForPath(dir + "/sim"));
    for (const StuckClientCase& c : cases) {
        SCOPED_TRACE(c.what);
        unlink((dir + "/netsrv.log").c_str());
        ts::Process server;
        ASSERT_EQ(server.Start(RADARSIM_BIN, c.args, {}, dir, Logs(c.what)), 0);
        ASSERT_TRUE(ts::WaitForPath(dir + "/srv"));
        int stuck = ConnectLocal(dir + "/srv");
        ASSERT_GE(stuck, 0);
        std::string req = ts::ClientRequest("atten", "atten");
        ASSERT_EQ(send(stuck, req.data(), req.size(), 0), (ssize_t)req.size());
        ASSERT_TRUE(ts::WaitForText(dir + "/netsrv.log", c.dropped));
        // Far more than the socket's buffers hold.
        const size_t limit = 4u << 20;
        bool refused = false;
        size_t taken = SendUntilRefused(stuck, limit, &refused);
        EXPECT_TRUE(refused) << taken << " bytes taken after the drop";
        EXPECT_LT(taken, limit);
        close(stuck);
        int next = ClientReading(dir + "/srv", 3000);
        EXPECT_GE(next, 0) << "the next client was not served";
        if (next >= 0)
            close(next);
        EXPECT_EQ(server.Signal(SIGTERM), 0);
        EXPECT_EQ(ts::ExitCode(server.Wait(5000)), 0);
        EXPECT_EQ(Count(ts::ReadFile(dir + "/netsrv.log"), c.dropped), 1u);
    }
    EXPECT_EQ(sim.Signal(SIGTERM), 0);
    EXPECT_EQ(ts::ExitCode(sim.Wait(5000)), 0);
}

// A client that sends one byte and stops, in front of a server with a
// time limit of a minute: the relay's own limit of 1 s covers the client's
// whole registration, not only its first byte, so the next client is
// served.
TEST_F(RelayReplayTest, RelayTimeLimitCoversTheWholeRegistration)
{
    ts::Process sim;
    ts::Process relay;
    int stuck = -1;
    ASSERT_NO_FATAL_FAILURE(
        StartRelayedSimulator(sim, relay, {"--fast", "--frames", "3", "--time-limit", "60"}, &stuck));
    ASSERT_EQ(send(stuck, "C", 1, 0), 1);
    ts::RunResult next = ts::RunProcess(ATTNWATCH_BIN, {"-1", "srv", "3600"}, {}, dir, 15000);
    close(stuck);
    EXPECT_FALSE(next.timed_out) << "the next client waited behind the one that stopped registering";
    EXPECT_NE(next.out.find("Data: 468\tRetCode: 0"), std::string::npos) << next.out;
    EXPECT_EQ(relay.Signal(SIGTERM), 0);
    EXPECT_EQ(ts::ExitCode(relay.Wait(5000)), 0);
    EXPECT_EQ(sim.Signal(SIGTERM), 0);
    EXPECT_EQ(ts::ExitCode(sim.Wait(5000)), 0);
    std::string net = ts::ReadFile(dir + "/netsrv.log");
    EXPECT_EQ(Count(net, "Relay session ended: the client did not register within the time limit"), 1u) << net;
}

// Sends to fd without waiting until the relay has taken nothing for half a
// second: its sends to the server are then stuck.
void FloodUntilStuck(int fd)
{
    static const std::string block(65536, 'x');
    double quiet_since = Now();
    while (Now() - quiet_since < 0.5) {
        if (send(fd, block.data(), block.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0)
            quiet_since = Now();
        else
            usleep(10000);
    }
}

// A server that accepts nothing and reads nothing: the connection waits in
// its backlog, and what the relay passes on fills its buffers. A client
// that registers and floods it holds the relay no longer than the time
// limit, and a stop signal ends the relay during such a send.
TEST_F(RelayReplayTest, RelayToAServerThatReadsNothing)
{
    int deaf = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un a;
    memset(&a, 0, sizeof a);
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", (dir + "/deaf").c_str());
    ASSERT_EQ(bind(deaf, (struct sockaddr*)&a, sizeof a), 0);
    ASSERT_EQ(listen(deaf, 4), 0);
    std::string req = ts::ClientRequest("atten", "atten");
    for (const char* limit : {"1", "600"}) {
        SCOPED_TRACE(std::string("time limit ") + limit);
        ts::Process relay;
        ASSERT_EQ(relay.Start(RADARSIM_BIN, {"--relay", "-1", "deaf", "--time-limit", limit, "--log-dir", ".", "-1", "srv"},
                              {}, dir, Logs("relay")),
                  0);
        ASSERT_TRUE(ts::WaitForPath(dir + "/srv"));
        int fd = ConnectLocal(dir + "/srv");
        ASSERT_GE(fd, 0);
        ASSERT_EQ(send(fd, req.data(), req.size(), 0), (ssize_t)req.size());
        FloodUntilStuck(fd);
        if (std::string(limit) == "1") {
            EXPECT_TRUE(ts::WaitForText(dir + "/netsrv.log",
                                        "Relay session ended: the server read nothing within the time limit", 1,
                                        10000));
        }
        EXPECT_EQ(relay.Signal(SIGTERM), 0);
        ts::RunResult r = relay.Wait(5000);
        EXPECT_FALSE(r.timed_out) << "the relay did not stop";
        EXPECT_EQ(ts::ExitCode(r), 0);
        close(fd);
        unlink((dir + "/srv").c_str());
    }
    close(deaf);
}

// A server host that vanishes behind the relay: in a network namespace of
// the test's own, the loopback that carries the relay's connection to the
// server goes down while attnwatch, on the relay's local socket, waits for
// data. With keepalive 1,1,2 the relay notices about 3 s later and
// closes the client's connection, and attnwatch ends with its end report.
TEST_F(RelayReplayTest, VanishedServerHostBehindTheRelayEndsTheClientsRun)
{
    ts::RunResult run;
    double after_cut = 0;
    std::string skip = ts::InNetworkNamespace([&]() -> std::string {
        ts::InitDcFields ic;
        ic.HTotal = 2;
        ts::RegisterDcFields echo;
        echo.Name = "atten";
        ts::FakeServer server;
        ts::ServerOptions opt;
        opt.timeout_ms = 6000; // the server then waits for a close that cannot come
        std::string stream = std::string("Data client 'atten' registered", 31) + ts::RegisterDcBytes(echo) +
                             "PARAM..." + ts::InitDcBytes(ic) + ts::RegisterDcBytes(echo);
        if (server.Start({ts::Expect(8 + 108), ts::Send(stream)}, opt) != 0) {
            return "fake server cannot listen in the namespace";
        }
        ts::Process relay;
        if (relay.Start(RADARSIM_BIN,
                        {"--once", "--relay", std::to_string(server.Port()), "127.0.0.1", "--keepalive",
                         "1,1,2", "--log-dir", ".", "-1", "srv"},
                        {}, dir, Logs("relay")) != 0 ||
            !ts::WaitForPath(dir + "/srv")) {
            return "cannot start the relay";
        }
        ts::Process cli;
        if (cli.Start(ATTNWATCH_BIN, {"-1", "srv", "0"}, {}, dir, Logs("attnwatch")) != 0) {
            return "cannot start attnwatch";
        }
        if (!ts::WaitForText(dir + "/attnwatch.out", "Attn: 0"))
            ADD_FAILURE() << "no print-out";
        std::string why = ts::TakeLoopbackDown();
        if (!why.empty())
            return why;
        double cut = Now();
        run = cli.Wait(15000);
        after_cut = Now() - cut;
        relay.Wait(5000);
        server.Finish();
        return "";
    });
    if (!skip.empty())
        GTEST_SKIP() << skip;
    EXPECT_TRUE(run.exited) << (run.timed_out ? "still waiting after 15 s" : "ended by a signal");
    EXPECT_LT(after_cut, 8.0);
    std::vector<std::string> out = ts::SplitLines(ts::ReadFile(dir + "/attnwatch.out"));
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), "Data: 76\tRetCode: 0");
    EXPECT_NE(ts::ReadFile(dir + "/netsrv.log").find("Relay session ended: the server connection was lost"),
              std::string::npos);
}

struct LogPlaceCase {
    const char* what;
    std::vector<ts::EnvVar> env;
    std::string logs; // the folder that gets radarsim's logs
};

// A relay at a station shares its environment with attnwatch there: it
// writes its logs into a folder of its own, never the station's
// (ATTNWATCH_LOG_DIR is attnwatch's), and binds no control socket.
TEST_F(RelayReplayTest, RelayKeepsToItsOwnLogsAndBindsNoControlSocket)
{
    ASSERT_EQ(mkdir((dir + "/station").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir + "/mine").c_str(), 0755), 0);
    const LogPlaceCase cases[] = {
        {"the station's settings", {ts::SetEnv("ATTNWATCH_LOG_DIR", "station"), ts::SetEnv("RADARSIM_CONTROL", "ctl")},
         "radarsim-logs"},
        {"RADARSIM_LOG_DIR", {ts::SetEnv("ATTNWATCH_LOG_DIR", "station"), ts::SetEnv("RADARSIM_LOG_DIR", "mine")},
         "mine"},
    };
    for (const LogPlaceCase& c : cases) {
        SCOPED_TRACE(c.what);
        ts::Process relay;
        ASSERT_EQ(relay.Start(RADARSIM_BIN, {"--relay", "-1", "sim", "-1", "srv"}, c.env, dir, Logs("relay")), 0);
        ASSERT_TRUE(ts::WaitForPath(dir + "/srv"));
        struct stat st;
        EXPECT_NE(stat((dir + "/ctl").c_str(), &st), 0) << "the relay bound a control socket";
        EXPECT_EQ(relay.Signal(SIGTERM), 0);
        EXPECT_EQ(ts::ExitCode(relay.Wait(5000)), 0);
        EXPECT_NE(ts::ReadFile(dir + "/" + c.logs + "/rdsrv.log").find("radarsim serving"), std::string::npos);
        for (const char* f : {"netsrv.log", "srvctrl.log", "rdsrv.log", "error.log"})
            EXPECT_NE(stat((dir + "/station/" + f).c_str(), &st), 0) << f << " in the station's folder";
        EXPECT_EQ(ts::ReadFile(dir + "/relay.out"), "");
    }
}

// The id of the one child process of this test whose command line holds
// word, 0 when there is none.
pid_t ChildWith(const std::string& word)
{
    pid_t found = 0;
    for (pid_t pid : ts::ChildPids())
        if (ts::ReadFile("/proc/" + std::to_string(pid) + "/cmdline").find(word) != std::string::npos)
            found = pid;
    return found;
}

// What the descriptors of process pid name.
std::vector<std::string> OpenFiles(pid_t pid)
{
    std::vector<std::string> names;
    std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = opendir(fd_dir.c_str());
    if (d == nullptr)
        return names;
    while (dirent* e = readdir(d)) {
        char target[PATH_MAX];
        ssize_t n = readlink((fd_dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
        if (n > 0)
            names.emplace_back(target, (size_t)n);
    }
    closedir(d);
    return names;
}

// Each session's recording is closed when the session ends: a relay that
// runs for months must not keep a descriptor per session.
TEST_F(RelayReplayTest, RelayClosesTheRecordingOfEverySession)
{
    ASSERT_EQ(mkdir((dir + "/simlogs").c_str(), 0755), 0);
    ts::Process sim;
    ASSERT_EQ(sim.Start(RADARSIM_BIN, {"--fast", "--frames", "5", "--log-dir", "simlogs", "-1", "sim"}, {}, dir,
                        Logs("sim")),
              0);
    ASSERT_TRUE(ts::WaitForPath(dir + "/sim"));
    ts::Process relay;
    ASSERT_EQ(relay.Start(RADARSIM_BIN, {"--relay", "-1", "sim", "--record", "s.rec", "-1", "srv"}, {}, dir,
                          Logs("relay")),
              0);
    ASSERT_TRUE(ts::WaitForPath(dir + "/srv"));
    for (int session = 0; session < 2; session++) {
        ts::RunResult cli = Attnwatch("srv", "2", {});
        EXPECT_NE(cli.out.find("Data: 468\tRetCode: 0"), std::string::npos) << cli.out;
    }
    pid_t pid = ChildWith("--record");
    ASSERT_GT(pid, 0);
    // The relay closes a session's file after the client's connection:
    // give it a moment beyond the client's end.
    std::vector<std::string> open_files;
    for (int i = 0; i < 50; i++) {
        open_files = OpenFiles(pid);
        bool any = false;
        for (const std::string& f : open_files)
            any = any || f.find("/s.rec") != std::string::npos;
        if (!any)
            break;
        usleep(20000);
    }
    ASSERT_FALSE(open_files.empty()) << "the relay's descriptors cannot be read";
    for (const std::string& f : open_files)
        EXPECT_EQ(f.find("/s.rec"), std::string::npos) << f << " still open";
    EXPECT_EQ(ts::ReadFile(dir + "/s.rec.2").compare(0, 8, "RADARREC"), 0);
    EXPECT_EQ(relay.Signal(SIGTERM), 0);
    EXPECT_EQ(ts::ExitCode(relay.Wait(5000)), 0);
    EXPECT_EQ(sim.Signal(SIGTERM), 0);
    EXPECT_EQ(ts::ExitCode(sim.Wait(5000)), 0);
}

} // namespace
