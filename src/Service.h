// Reporting and logging service.
//
// The error log takes failure reports, warnings, information and fatal
// reports; four channel logs keep serial-line, network, server-control and
// server-message traffic; the radar data log keeps radar data text in
// time-named files. Each channel has its own lock, held for one whole entry
// including a rotation. Locks are taken in one order: a channel's lock, then
// mtx_errlog. An entry goes to the channel's file while one is open, else to
// standard output.
//
// An entry reaches its file with one write as soon as it is made: a process
// killed right after has lost none of its entries, and two processes that
// append to one log file never tear each other's. An entry on standard
// output is written through the stream library, in order with the
// program's own lines; when standard output is the journal, every line of
// it begins with the journal's priority: <2> for a fatal error, <3> for an
// error, <4> for a warning, <6> for information and for the entries of the
// channel and radar data logs.
//
// Log files lie in the log directory, "/home/ops/WORK/OBS/Logs/" unless the
// program sets another with SetLogDir. A log file is opened only as a
// regular file and never through a symbolic link. A failed write or a failed
// step of a rotation is reported once through the error path, and the
// channel goes on writing when it can; a rotation never closes a live file
// whose entries have not all reached it.
//
// Texts from peers reach the logs: the channel logs write msg and opt, and
// the error log writes opt, with control characters in the escaped form of
// peertext.h; printable text goes out exactly as it is. The error log's msg
// is the program's own text and is written as it stands.
#ifndef SERVICE_H
#define SERVICE_H

#include <pthread.h>
#include <cstdio>

#include "wintype.h"

// ---- error log -----------------------------------------------------------

extern FILE* ErrorLogFile;
extern pthread_mutex_t mtx_errlog;
extern char err_str[4][32];

// General error texts, the msg of a report.
extern char str_msg1[];  // "Can not open file"
extern char str_msg2[];  // "Can not close file"
extern char str_msg3[];  // "Can not create thread"
extern char str_msg4[];  // "Can not destroy thread"
extern char str_msg5[];  // "Can not set thread priority"
extern char str_msg6[];  // "Can not allocate memory"
extern char str_msg7[];  // "Can not open card driver"
extern char str_msg8[];  // "Write file error"
extern char str_msg9[];  // "Read file error"
extern char str_msg10[]; // "Error in file"
extern char str_msg11[]; // "COM port error"
extern char str_msg12[]; // "Error in socket"

// The same texts named for what they say, so that a report reads as its
// message: ErrMsg(str_write_file_error, path, errno).
inline constexpr const char* str_can_not_open_file = str_msg1;
inline constexpr const char* str_can_not_close_file = str_msg2;
inline constexpr const char* str_can_not_create_thread = str_msg3;
inline constexpr const char* str_can_not_destroy_thread = str_msg4;
inline constexpr const char* str_can_not_set_thread_priority = str_msg5;
inline constexpr const char* str_can_not_allocate_memory = str_msg6;
inline constexpr const char* str_can_not_open_card_driver = str_msg7;
inline constexpr const char* str_write_file_error = str_msg8;
inline constexpr const char* str_read_file_error = str_msg9;
inline constexpr const char* str_error_in_file = str_msg10;
inline constexpr const char* str_com_port_error = str_msg11;
inline constexpr const char* str_error_in_socket = str_msg12;

// msg and opt are only read; opt may be null ("n/a" is printed).
void FtlMsg(const char* msg, const char* opt); // then exit(1)
void ErrMsg(const char* msg, const char* opt, int ec);
void WrnMsg(const char* msg, const char* opt);
void InfMsg(const char* msg, const char* opt);

// ---- file helpers (they take no lock) --------------------------------------

// The open stream, or null after a "Can not open file" report. mode is an
// fopen mode: "r", "w" or "a", then any of "+", "b", "t", "x" (only a file
// that does not exist yet) and "e" (close-on-exec).
FILE* OpenFileStream(const char* FileName, const char* mode);

// CloseFileStream's result. Here 1 is success and 0 failure, the opposite
// of fclose's 0 and EOF: test it against these names, never as a truth
// value of "failed".
enum {
    CLOSE_FILE_FAILED = 0, // fclose returned EOF
    CLOSE_FILE_OK = 1      // hF was null, or closed cleanly
};
// Closes hF (null is allowed and closes nothing); never reports.
int CloseFileStream(FILE* hF);

// The stream's position, or -1 after an "Error in file" report.
long GetFilePointer(FILE* hF);
// fseek(hF, Offset, Where) (Where: 0 start, 1 current, 2 end); *rc, when rc
// is not null, is 1 on success and 0 after an "Error in file" report. The
// position afterwards is returned unexamined (-1 when unreadable).
long SetFilePointer(FILE* hF, LONG Offset, DWORD Where, int* rc);
// Closes hF, renames pathold to pathnew (replacing it) and reopens pathold
// for appending, reporting each failed step; the reopened stream, or null.
FILE* SwapLogFiles(FILE* hF, const char* pathold, const char* pathnew);

// The log directory of a program that sets none.
extern const char DEFAULT_LOG_DIR[];

// Sets the log directory; null or empty sets the default again. A '/' is
// added when dir does not end in one. The service never reads the
// environment: each program reads its own setting and calls this.
void SetLogDir(const char* dir);

// The log directory, always ending in '/'. The text is the calling thread's
// own until its next call; null when the directory set is too long for a
// path (PATH_MAX), so that no log path is ever cut into another.
const char* LogDirectory();

// ---- channel logs ----------------------------------------------------------

extern FILE* Rs232LogFile;
extern FILE* NetworkLogFile;
extern FILE* ControlLogFile;
extern FILE* ServerLogFile;
extern pthread_mutex_t mtx_rs232;
extern pthread_mutex_t mtx_netsrv;
extern pthread_mutex_t mtx_ctllog;
extern pthread_mutex_t mtx_srvlog;
extern char rs232_str[2][32];
extern char net_str[1][32];
extern char ctl_str[2][32];
extern char evt_str[1][32];

void Cmd232Msg(const char* msg, const char* opt);
void Ans232Msg(const char* msg, const char* opt);
void EvtNetMsg(const char* msg, const char* opt);
void CtlCmdMsg(const char* msg, const char* opt); // opt: the peer it came from
void CtlAnsMsg(const char* msg, const char* opt); // opt: the peer it goes to
void EvtInfMsg(const char* msg, const char* opt);

// ---- radar data log --------------------------------------------------------

extern FILE* RadarLogFile;
extern pthread_mutex_t mtx_radlog;

void Change_RadarLogFile();
// buf holds cnt bytes of text and has room for two more: a newline and a
// NUL are stored at buf[cnt] and buf[cnt + 1].
void Radar_Log_Msg(char* buf, int cnt);

#endif
