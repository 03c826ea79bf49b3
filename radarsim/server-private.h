// What the parts of radarsim's server share: the state of the server and
// of the client it serves, and the steps that one part calls in another.
// The dialogue (server.cpp) sends a new parameter block when a switch
// command (control.cpp) changes the attenuator; switch commands are taken
// while a client streams and while the server waits for the next client
// among the connections waiting to register (pending.cpp).
#ifndef RADARSIM_SERVER_PRIVATE_H
#define RADARSIM_SERVER_PRIVATE_H

#include <sys/types.h>
#include <sys/un.h>

#include <cstddef>

#include "StructMsg.h"
#include "radarsim.h"
#include "sock.h"

struct SERVER {
    const SIM_OPTIONS* opt;
    SOCK* listener;
    SOCK* control; // null without a control socket
    int att_db;    // the simulated attenuator, kept across clients like a relay
    RECORDER recorder;     // --relay --record
    REPLAY_SOURCE replay;  // --replay
    int bound;             // the listening socket is bound (and at its path, which is to go at the end)
    int ctl_bound;         // and the control socket
};

struct CLIENT {
    int fd;
    char peer[128];
    REGISTER_DC grant;
    INIT_DC ic;
    FRAME_LAYOUT layout;
    PROFILE_STATE profile;
    int32_t t0; // radar time of frame 0, seconds of Unix time
    long frame; // frames sent
    double reg_deadline; // monotonic time by which the registration must be in
    int no_linger;       // it let a time limit pass: the connection ends without waiting
};

// Sends "PARAM...", the parameter block with the attenuation in force and
// the grant; 0, or -1 when the client went (logged).
int SendParameters(SERVER* srv, CLIENT* cl);

// Takes one switch command from the control socket, if one has come;
// -1 when announcing the change ended the client's connection, else 0.
int HandleSwitch(SERVER* srv, CLIENT* cl);

// Waits for the next client that has sent something, taking new
// connections and switch commands meanwhile. Returns the client's
// descriptor, or -1 when the server must stop.
int AcceptClient(SERVER* srv, CLIENT* cl);

// Closes the connections still waiting.
void ClosePending();

// Binds the control socket (mode SOCKET_FILE_MODE, the --control-group if
// one is given; its path appears with both); 0, or -1 after saying why.
int BindControlSocket(SERVER* srv);

// ---- socket files (sockfile.cpp) ---------------------------------------------

// radarsim's socket files: the owner and the group may send and connect.
inline constexpr mode_t SOCKET_FILE_MODE = 0660;

// Makes path free for binding a local socket of type: nothing stands
// there, or a socket file that nobody serves any more (left by a radarsim
// that was killed), which is removed and logged. null when it is free,
// else why not (a fixed text or one made in why).
const char* ClearSocketPath(const char* path, int type, char* why, size_t size);

// A socket file being made: bound under a temporary name beside its path,
// where it is made ready before it takes the path.
enum { SOCKET_TEMP_TRIES = 8 };
struct SOCKET_FILE {
    const char* path; // where clients find it
    char temp[sizeof(sockaddr_un::sun_path)];
};
// A path of SOCK_PATH_MAX characters with ".", ".", the largest process
// number, "." and the try has room in the address whole.
static_assert(SOCK_PATH_MAX + 2 + 10 + 2 < sizeof(sockaddr_un::sun_path), "temporary names fit");

// Binds the local socket s under a temporary name beside path, with the
// mode SOCKET_FILE_MODE (path must be free: ClearSocketPath); 0, or -1
// after logging why.
int BindSocketFile(SOCK* s, const char* path, SOCKET_FILE* file);

// Renames the ready socket file to its path, never over a file that came
// there meanwhile; 0, or -1 after logging why, with the temporary name
// removed.
int PlaceSocketFile(const SOCKET_FILE* file);

// Removes the temporary name of a socket file that is not to be placed.
void DropSocketFile(const SOCKET_FILE* file);

// Binds the stream socket s to path and has it listen (backlog
// BACKLOG_NUM) before its file takes path, so that a client that finds
// path is never refused; 0, or -1 after logging why, with nothing left at
// the temporary name.
int ListenAtSocketFile(SOCK* s, const char* path);

// ---- logs (logs.cpp) -----------------------------------------------------------

// Opens the channel logs in radarsim's log folder, made when missing; 0, or
// -1 after saying why.
int OpenLogs(const SIM_OPTIONS* opt);

void CloseLogs();

#endif
