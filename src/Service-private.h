// What the three sources of the logging service share and nobody else uses:
// the time text, the composition of log paths and the rotation of a log file.
#ifndef SERVICE_PRIVATE_H
#define SERVICE_PRIVATE_H

#include <cstddef>
#include <cstdio>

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

// How a rotation reports its failures: ErrMsg for the channels, and a writer
// that needs no lock for the error log's own rotation (it holds mtx_errlog).
typedef void (*FailureReport)(const char* msg, const char* opt, int ec);

// The local time in the ctime layout, its newline replaced by ']', in the
// caller's storage, so writers of different channels never share a buffer.
void MakeTimeText(char (&strTM)[TIME_TEXT_SIZE]);

// The option text of an entry: opt, or "n/a" when it is null.
const char* OptText(const char* opt);

// The stream an entry goes to: the channel's file while one is open, else
// standard output.
FILE* EntryStream(FILE* hF);

// path = the log directory followed by name. False, with path left unusable,
// when the result does not fit size bytes or the directory setting is too
// long.
bool ComposeLogPath(char* path, size_t size, const char* name);

// After an entry written to *stream (an open stream): when its position
// exceeds LOG_ROTATE_SIZE, rotates liveName into backupName (both file names
// in the log directory) through the steps of SwapLogFiles, reporting
// failures through report. *stream holds none during the rotation and the
// reopened stream, or none, after it. The caller holds the channel's lock.
void RotateIfFull(FILE** stream, const char* liveName, const char* backupName,
                  FailureReport report);

#endif
