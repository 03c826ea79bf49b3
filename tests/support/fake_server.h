// A scripted fake radar data server for black-box and fault-injection
// tests, written on raw POSIX sockets so that it shares no code with the
// socket layer under test.
//
// A scenario is a list of steps run in order on the one connection that the
// server accepts: expect (read) bytes from the client, send bytes, stall,
// wait for a file that something else makes, close. Misbehaviours are
// options of the same server: sends cut into chunks of K bytes, the
// connection cut after byte X of what the script would send, or ended by a
// reset instead of a close. When the script ends without a close step, the
// server waits, silent, for the client to close its side and keeps what
// else it sent: a script of the registration's Expect alone is a server
// that accepts and never answers, and a Stall step one that goes silent
// mid-run and comes back.
//
// Its sockets are close-on-exec, so that a program the test starts holds
// none of them. The server runs in a thread of its own; every wait is bounded by the
// timeout of the options, so a client that stops talking ends a scenario
// with a recorded failure instead of a hang.
#ifndef TESTSUPPORT_FAKE_SERVER_H
#define TESTSUPPORT_FAKE_SERVER_H

#include <cstddef>
#include <string>
#include <thread>
#include <vector>

namespace ts {

enum StepKind { STEP_EXPECT, STEP_SEND, STEP_STALL, STEP_CLOSE, STEP_AWAIT_FILE };

struct Step {
    StepKind kind;
    std::string bytes; // SEND: the bytes; EXPECT with compare: the bytes expected
    size_t count;      // EXPECT: bytes to read
    bool compare;      // EXPECT: compare what arrived with bytes
    int ms;            // STALL: milliseconds
};

Step Expect(size_t n);                      // read n bytes and keep them
Step ExpectBytes(const std::string& bytes); // read as many and compare
Step Send(const std::string& bytes);
Step Stall(int ms);
Step Close();
// Waits until a file exists at path (bytes), as a program the client starts
// may make one, within the options' timeout; a failure when it does not come.
Step AwaitFile(const std::string& path);

struct ServerOptions {
    size_t chunk = 0;       // send in pieces of this many bytes; 0: each step at once
    long cut_after = -1;    // close once this many bytes have been sent; -1: never
    std::string local_path; // empty: TCP on 127.0.0.1, port 0; else a local socket bound here
    int timeout_ms = 5000;  // bound of every wait
    bool reset = false;     // end the connection with a reset (TCP RST), not an orderly close
};

struct ServerResult {
    bool accepted = false;
    std::vector<std::string> received; // one entry per EXPECT step that ran
    std::vector<std::string> failures; // mismatches, timeouts, early ends
    bool peer_closed = false;          // the client closed after the script
    bool cut = false;                  // the cut_after option ended the script
    std::string trailing;              // what the client sent after the script
};

class FakeServer {
public:
    FakeServer() = default;
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    // Listens and starts the script's thread; 0, or -1 when the socket
    // cannot be set up (the reason is in Finish().failures).
    int Start(const std::vector<Step>& script, const ServerOptions& options);
    int Port() const { return port_; } // the TCP port the system chose
    // Waits for the script to end and returns what happened.
    ServerResult Finish();

private:
    void Run();
    int SendBytes(int fd, const std::string& bytes);
    int ReadBytes(int fd, size_t n, std::string* out);

    std::vector<Step> script_;
    ServerOptions options_;
    ServerResult result_;
    int listen_fd_ = -1;
    int port_ = 0;
    long sent_ = 0;
    std::thread thread_;
};

} // namespace ts

#endif
