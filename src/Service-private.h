// What the three sources of the logging service share and nobody else uses:
// the lock annotations, the state of a log channel, the time text, the
// composition of log paths, the writing of entry texts and the rotation of a
// log file.
#ifndef SERVICE_PRIVATE_H
#define SERVICE_PRIVATE_H

#include <pthread.h>

#include <cstddef>
#include <cstdio>
#include <string>

#include "journal.h"

// ---- lock rules the compiler checks ------------------------------------------

// clang's -Wthread-safety checks these: a variable marked GUARDED_BY is only
// touched with its lock held, and a function marked REQUIRES is only called
// with it. Other compilers see nothing.
#if defined(__clang__)
#define THREAD_ANNOTATION(x) __attribute__((x))
#else
#define THREAD_ANNOTATION(x)
#endif
#define CAPABILITY(x) THREAD_ANNOTATION(capability(x))
#define GUARDED_BY(x) THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) THREAD_ANNOTATION(release_capability(__VA_ARGS__))

// One of the module's POSIX mutexes (mtx_errlog, mtx_rs232, ...), as the
// analysis sees it. The mutex itself stays the statically initialised
// pthread_mutex_t of the interface.
class CAPABILITY("mutex") LOG_LOCK {
public:
    explicit constexpr LOG_LOCK(pthread_mutex_t* m) : mtx(m) {}
    void Lock() ACQUIRE() { pthread_mutex_lock(mtx); }
    void Unlock() RELEASE() { pthread_mutex_unlock(mtx); }

private:
    pthread_mutex_t* mtx;
};

// ---- sizes and texts -----------------------------------------------------------

// A channel's ".log" file is rotated once its position exceeds this many
// bytes (ten million, not 10 MiB). The error log uses the same threshold.
const long LOG_ROTATE_SIZE = 10000000L;

// ctime_r needs room for 26 bytes: 24 characters, the newline and the NUL.
enum { TIME_TEXT_SIZE = 26 };

// Every full log path is composed in a buffer of this size; a directory too
// long for it is refused, never cut.
enum { LOG_PATH_SIZE = 256 };

// "Log path too long": a log path that does not fit LOG_PATH_SIZE.
extern const char str_path_too_long[];
// "Not a regular file": a log path that names anything but a regular file
// (a FIFO, a device, a folder) is refused.
extern const char str_not_regular[];

// How a channel reports its failures: ErrMsg for the channels, and a writer
// that needs no lock for the error log's own failures (it holds mtx_errlog).
typedef void (*FailureReport)(const char* msg, const char* opt, int ec);

// ---- channel state ---------------------------------------------------------------

// One log channel: its lock, its stream variable (the interface's global,
// such as Rs232LogFile), its file names in the log directory, and what it
// has reported, so that a failure that lasts is reported once and not on
// every entry.
struct LOG_CHANNEL {
    LOG_LOCK lock;
    FILE** stream PT_GUARDED_BY(lock);
    const char* liveName;   // "rs232.log"; null for the radar data log
    const char* backupName; // "rs232.bak"; null for the radar data log
    FailureReport report;

    // A failed write was reported; cleared once an entry reaches the file.
    bool writeFailed GUARDED_BY(lock);
    // A failed step of a rotation was reported; cleared by a rotation that
    // succeeds, or an entry that leaves the file within the threshold.
    bool rotationFailed GUARDED_BY(lock);
    // The rotation could not reopen the live file; each entry tries again.
    bool reopenPending GUARDED_BY(lock);
    // "Log path too long" was reported; cleared once a path fits again.
    bool pathTooLong GUARDED_BY(lock);
    // The log directory setting these flags are about.
    unsigned generation GUARDED_BY(lock);

    // The buffering (_IOFBF, _IOLBF or _IONBF) of the stream a rotation or
    // a change of file closed, which the stream opened after it gets; -1
    // until a stream has been closed.
    int bufferMode GUARDED_BY(lock);
};

#define LOG_CHANNEL_INIT(mtx, stream, live, backup, report) \
    { LOG_LOCK(&(mtx)), &(stream), (live), (backup), (report), false, false, false, false, 0, -1 }

// ---- shared internals ------------------------------------------------------------

// The local time in the ctime layout, its newline replaced by ']', in the
// caller's storage, so writers of different channels never share a buffer.
void MakeTimeText(char (&strTM)[TIME_TEXT_SIZE]);

// The option text of an entry: opt, or "n/a" when it is null.
const char* OptText(const char* opt);

// path = the log directory followed by name. False, with path left unusable,
// when the result does not fit size bytes or the directory is too long.
bool ComposeLogPath(char* path, size_t size, const char* name);

// Composes the path of name for the channel; a path too long is reported
// once through the channel's report (opt: name) until a path fits again.
bool ChannelPath(LOG_CHANNEL* ch, char* path, const char* name) REQUIRES(ch->lock);

// Opens a log file as OpenFileStream does, reporting a refusal through
// report unless quiet.
FILE* OpenLogFile(const char* FileName, const char* mode, FailureReport report, bool quiet);

// What a channel has reported is about the files of one log directory: a
// new directory setting starts clean.
void SyncChannelState(LOG_CHANNEL* ch) REQUIRES(ch->lock);

// The stream an entry goes to: the channel's file while one is open, else
// standard output. A channel whose rotation could not reopen its live file
// tries again first, without a report.
FILE* BeginEntry(LOG_CHANNEL* ch) REQUIRES(ch->lock);

// Writes one whole entry where BeginEntry says. To the channel's file it
// goes with one write, at once: a process killed right after loses none of
// its entries, and two processes appending to one file never tear each
// other's. A failed write is reported once (opt: path, or the live file's
// path when path is null) while the failure lasts. To standard output it
// goes with the journal's priority prefix on every line when standard
// output is the journal, else as it is. True when the entry went to the
// file (written or not), so that the caller checks its size.
bool WriteEntry(LOG_CHANNEL* ch, JOURNAL_PRIORITY prio, const std::string& entry, const char* path)
    REQUIRES(ch->lock);

// A write to the channel's open file failed with ec: reported once (opt:
// path, or the live file's path when path is null) until an entry reaches
// the file again; the stream goes on.
void NoteFailedWrite(LOG_CHANNEL* ch, const char* path, int ec) REQUIRES(ch->lock);

// The buffering of a stream that is about to be closed, kept for the stream
// that follows it; and the giving of it to that stream, before its first
// use.
void KeepBuffering(LOG_CHANNEL* ch, FILE* closing) REQUIRES(ch->lock);
void GiveBuffering(LOG_CHANNEL* ch, FILE* opened) REQUIRES(ch->lock);

// After an entry that went to the channel's open file: when the position
// exceeds LOG_ROTATE_SIZE, rotates the live file into the backup file
// through the steps of SwapLogFiles. *ch->stream holds none during the
// rotation and the reopened stream, or none, after it.
void EndEntry(LOG_CHANNEL* ch) REQUIRES(ch->lock);

#endif
