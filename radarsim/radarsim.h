// radarsim: a simulated radar data server for attnwatch.
//
// One process serves one data client at a time over the project's own SOCK
// and record operations: it checks the client's registration, grants what
// the client asked for, sends a parameter block and then a stream of data
// frames whose synthetic echo layer follows a level course. A datagram
// control socket lets the attenuator switch programs put a simulated 10 dB
// attenuator in or out; every change is announced to the client in a new
// parameter block, as a real server does.
//
// Instead of the simulation, radarsim can relay each client to a real
// server and record what the server sends (relay.cpp, recording.h), or
// serve such a recording again (replay.cpp).
#ifndef RADARSIM_H
#define RADARSIM_H

#include <cstddef>
#include <cstdint>

#include "StructMsg.h"
#include "fileio.h"
#include "protocol.h"
#include "tcpkeepalive.h"
#include "wintype.h"

// The heights and the frame body radarsim sends stay within the client's
// limits (protocol.h: CLIENT_MAX_HEIGHTS, CLIENT_BUF_SIZE).
enum {
    SIM_SIZE_FFT = 128,    // points of the raw spectrum
    SIM_ATTN_DB = 10       // the simulated attenuator
};

// The level course: the level at the receiver input without attenuation, as
// attnwatch computes it (dB of the noise power plus the best echo quality),
// as a function of radar time. A triangle from low up to high and back to
// low over period seconds, repeated; low == high gives a constant level.
struct LEVEL_COURSE {
    double low;
    double high;
    double period;
};

// radarsim's own log folder, relative to the working folder, made when
// missing: never the station's, which the real server's logs rotate in. A
// literal, so that the usage text says it from here.
#define RADARSIM_LOG_DIR_DEFAULT "radarsim-logs"

struct SIM_OPTIONS {
    int port;            // -1: local socket, path in host
    const char* host;    // host name to bind, or the socket path
    int htotal;          // heights per channel
    int dual;            // two receiver channels
    long dwell_us;       // dwell time per frame, microseconds
    long frames;         // frames per client connection
    double speed;        // speed-up over real time
    int fast;            // no pacing: as fast as the socket takes them
    LEVEL_COURSE course;
    long suspend_after;  // suspend and re-initialise after every N frames; 0: never
    int once;            // exit after the first client
    const char* name;    // registration the server accepts
    const char* pass;
    const char* control; // path of the control datagram socket, or null
    long control_gid;    // group the control socket is given; -1: radarsim's own
    const char* log_dir; // directory of the channel log files
    int relay_port;         // --relay: the real server, in the client's form
    const char* relay_host; // null: no relay
    const char* record;     // --record FILE, or null
    const char* replay;     // --replay FILE, or null
    int loop;               // --loop: the replay starts again at its end
    long time_limit_s;      // registration time and send time limit of a client
    KEEPALIVE keepalive;    // --relay over TCP: keepalive of the server connection
};

// Fills *opt from the command line and the environment. Returns 0 to run,
// 1 when help or the version was printed, -1 after printing what was wrong.
int ParseOptions(int argc, char** argv, SIM_OPTIONS* opt);

// ---- synthetic profile -------------------------------------------------

// The level of the course at radar time t seconds after the stream began.
double CourseLevel(const LEVEL_COURSE* course, double t);

// Everything a frame body depends on besides the random generator.
struct FRAME_LAYOUT {
    int htotal;
    int channels;     // 1 or 2
    int size_mu;      // bytes per moment value: 2 or 1
    int intensity;    // moment blocks present (the grant)
    int velocity;
    int variance;
    int spectrum;
    int hraw;         // height of the raw spectrum
    int min_snr;      // 0.01 dB, as in INIT_DC
    int max_var;      // 0.01 m/s
    int max_vel;      // 0.01 m/s
};

// Frame body length for layout: moment blocks, spectrum and the status block.
int FrameBodyLength(const FRAME_LAYOUT* layout);

// Derives the layout from the parameter block and the granted request.
void MakeFrameLayout(FRAME_LAYOUT* layout, const INIT_DC* ic, const REGISTER_DC* grant);

// The random parts of a frame come from banks filled once per layout, read
// from a random offset each frame, so that a frame costs a few integer
// operations per height and radarsim keeps ahead of any client.
enum { PROFILE_BANK = 4096 }; // a power of two

// State of one stream: the random generator, the frame counter and the
// tables of the current layout, all in raw sample units.
struct PROFILE_STATE {
    DWORD rnd;
    DWORD frm;
    FRAME_LAYOUT layout;                // the layout the tables are made for
    double raw_per_db;              // intensity samples per dB
    int32_t full_scale;             // largest sample: 65535 or 255
    int32_t layer_var;              // the layer's variance
    int32_t shape[CLIENT_MAX_HEIGHTS];  // the layer's profile below its peak
    int32_t noise_int[PROFILE_BANK]; // noise heights: intensity and variance
    int32_t noise_var[PROFILE_BANK];
    int32_t jitter_int[PROFILE_BANK]; // echo heights: intensity and variance
    int32_t jitter_var[PROFILE_BANK];
};

// Seeds the generator (the same stream on every run) and zeroes the counter.
void InitProfile(PROFILE_STATE* ps);

// Fills the tables for layout; called for every new parameter block.
void PrepareProfile(PROFILE_STATE* ps, const FRAME_LAYOUT* layout);

// Writes one frame body of FrameBodyLength(&ps->layout) bytes into body: the
// echo layer at input level level_db (no attenuation), the channel powers
// lowered by att_db, time stamp tm.
void BuildFrameBody(BYTE* body, PROFILE_STATE* ps, double level_db, int att_db, int32_t tm);

// ---- control socket ------------------------------------------------------

// The switch commands and acknowledgements are fixed 8-byte datagrams, so a
// datagram read of 8 bytes takes exactly one of them.
enum { CTL_MSG_LEN = 8 };
inline constexpr char CTL_ATTN_ON[] = "ATTN-ON.";  // switch in
inline constexpr char CTL_ATTN_OFF[] = "ATTN-OFF"; // switch out
inline constexpr char CTL_ACK_IN[] = "ATTN=10.";   // the attenuator is in
inline constexpr char CTL_ACK_OUT[] = "ATTN=0..";  // the attenuator is out
inline constexpr char CTL_REFUSED[] = "REFUSED.";  // not a command: nothing changed

// ---- server --------------------------------------------------------------

// Serves clients until --once ends it or a signal asks to stop. Returns the
// process exit status.
int RunServer(const SIM_OPTIONS* opt);

// Set by SIGINT, SIGTERM and SIGHUP: every wait of a session ends.
int StopRequested();

// A client that takes no byte for this long, or does not register within
// it, loses its connection, so it cannot keep the next client waiting.
// The default of --time-limit.
enum { CLIENT_TIME_LIMIT_S = 10 };

// The wait for the next client, and every wait of the relay and the replay,
// looks at a stop request at least this often, so that a stop signal that
// comes just before a wait begins still ends radarsim within a second.
enum { STOP_CHECK_MS = 200 };

// How the relay and the replay send to a peer with SendFully: never waiting
// longer than limit_s seconds for room (then EAGAIN), and ending when
// radarsim stops (EINTR).
SEND_WAIT PeerWait(long limit_s);

// ---- relay ---------------------------------------------------------------

// Where a relay records: the file of the first session, created at start,
// and the count of sessions, which names the files of later ones.
struct RECORDER {
    const char* path; // null: no recording
    int fd;           // the first session's file until it is used; then -1
    int sessions;
};

// Creates the recording of the first session; 0, or -1 after printing why.
int OpenRecorder(RECORDER* rec, const char* path);

// One relay session: connects to the real server and passes the bytes both
// ways unchanged until either side closes, recording what the server sent.
// The client's whole registration ("CLIENT.." and its record) must have
// passed by reg_deadline (monotonic seconds), unless the server has
// answered before. Returns 1 when the client was dropped for a time limit
// (its connection then ends without waiting), else 0.
int RelaySession(const SIM_OPTIONS* opt, RECORDER* rec, int client_fd, const char* peer,
                 double reg_deadline);

// ---- replay --------------------------------------------------------------

// What the replay knows of its recording, checked once at start.
struct REPLAY_SOURCE {
    const char* path;
    long long pieces;      // whole pieces that are served
    uint64_t stream_len;   // their bytes
    uint64_t loop_start;   // stream offset where a repeat begins (the first signature)
    uint64_t loop_end;     // and where it ends: before a final "TRMNT...", or after the
                           // last whole record
};

// Reads the whole recording once; 0 to serve it, -1 after printing why not.
// A recording that ends inside a piece or holds a damaged piece is served
// up to its last whole piece, with a message that names the byte offset.
// With loop, a recording whose stream ends inside a record (the server
// went in the middle of a frame) is repeated without that cut record, and
// a message says so.
int ScanRecording(REPLAY_SOURCE* src, const char* path, int loop);

// Sends the recording to a registered client with the recorded pacing
// (scaled by --speed, none with --fast), repeated with --loop. Returns 1
// when the client was dropped for taking nothing within the time limit.
int ReplaySession(const SIM_OPTIONS* opt, const REPLAY_SOURCE* src, int client_fd,
                   const char* peer);

#endif
