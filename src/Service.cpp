// The error log, the report operations and the file helpers shared by all
// log channels.
#include "Service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdio_ext.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "Service-private.h"
#include "fileio.h"
#include "peertext.h"

FILE* ErrorLogFile = nullptr;
pthread_mutex_t mtx_errlog = PTHREAD_MUTEX_INITIALIZER;

// Filled with blanks to 18 characters so that "CODE:" stands in one column
// for every category.
char err_str[4][32] = {
    "FATAL ERROR.      ",
    "CRITICAL ERROR.   ",
    "WARNING MESSAGE.  ",
    "INFORMATION.      ",
};

enum { TYPE_FATAL = 0, TYPE_ERROR = 1, TYPE_WARNING = 2, TYPE_INFO = 3 };

char str_msg1[] = "Can not open file";
char str_msg2[] = "Can not close file";
char str_msg3[] = "Can not create thread";
char str_msg4[] = "Can not destroy thread";
char str_msg5[] = "Can not set thread priority";
char str_msg6[] = "Can not allocate memory";
char str_msg7[] = "Can not open card driver";
char str_msg8[] = "Write file error";
char str_msg9[] = "Read file error";
char str_msg10[] = "Error in file";
char str_msg11[] = "COM port error";
char str_msg12[] = "Error in socket";

const char str_path_too_long[] = "Log path too long";
const char str_not_regular[] = "Not a regular file";

// The built-in log directory, written once: it names DEFAULT_LOG_DIR and
// fills the directory in force until SetLogDir changes it.
#define BUILT_IN_LOG_DIR "/home/ops/WORK/OBS/Logs/"
const char DEFAULT_LOG_DIR[] = BUILT_IN_LOG_DIR;

// ---- log directory -------------------------------------------------------------

// The directory set by SetLogDir, always ending in '/'. Writers of several
// channels read it at once, and a program may set it while they run, so it
// has a lock of its own; that lock is taken last and guards nothing else.
static pthread_mutex_t mtx_logdir = PTHREAD_MUTEX_INITIALIZER;
static LOG_LOCK logdir_lock(&mtx_logdir);
static char log_dir[PATH_MAX] GUARDED_BY(logdir_lock) = BUILT_IN_LOG_DIR;
static bool log_dir_too_long GUARDED_BY(logdir_lock) = false;
// Counts the settings made, so that a channel forgets what it reported
// about the files of an earlier directory.
static unsigned log_dir_generation GUARDED_BY(logdir_lock) = 0;

void SetLogDir(const char* dir)
{
    if (dir == nullptr || dir[0] == '\0') {
        dir = DEFAULT_LOG_DIR;
    }
    size_t len = strlen(dir);
    bool hasSlash = dir[len - 1] == '/';
    logdir_lock.Lock();
    log_dir_generation++;
    log_dir_too_long = len + (hasSlash ? 0 : 1) + 1 > sizeof log_dir;
    if (log_dir_too_long) {
        log_dir[0] = '\0';
    } else {
        memcpy(log_dir, dir, len);
        if (!hasSlash) {
            log_dir[len++] = '/';
        }
        log_dir[len] = '\0';
    }
    logdir_lock.Unlock();
}

const char* LogDirectory()
{
    // Per thread, so that channels rotating at the same time in different
    // threads never write one buffer.
    static thread_local char dir[PATH_MAX];
    logdir_lock.Lock();
    bool tooLong = log_dir_too_long;
    memcpy(dir, log_dir, sizeof dir);
    logdir_lock.Unlock();
    return tooLong ? nullptr : dir;
}

static unsigned LogDirGeneration()
{
    logdir_lock.Lock();
    unsigned g = log_dir_generation;
    logdir_lock.Unlock();
    return g;
}

// ---- shared internals --------------------------------------------------------

void MakeTimeText(char (&strTM)[TIME_TEXT_SIZE])
{
    time_t tm_val = time(nullptr);
    if (ctime_r(&tm_val, strTM) == nullptr) {
        // Only a year beyond 9999 gets here; keep the layout's width.
        snprintf(strTM, sizeof strTM, "%s", "??? ??? ?? ??:??:?? ????\n");
    }
    size_t len = strlen(strTM);
    if (len > 0 && strTM[len - 1] == '\n') {
        strTM[len - 1] = ']';
    }
}

const char* OptText(const char* opt)
{
    return opt != nullptr ? opt : "n/a";
}

bool ComposeLogPath(char* path, size_t size, const char* name)
{
    const char* dir = LogDirectory();
    if (dir == nullptr) {
        return false;
    }
    int n = snprintf(path, size, "%s%s", dir, name);
    return n >= 0 && static_cast<size_t>(n) < size;
}

bool ChannelPath(LOG_CHANNEL* ch, char* path, const char* name)
{
    if (ComposeLogPath(path, LOG_PATH_SIZE, name)) {
        ch->pathTooLong = false;
        return true;
    }
    if (!ch->pathTooLong) {
        ch->pathTooLong = true;
        ch->report(str_path_too_long, name, -1);
    }
    return false;
}

// ---- opening a log file ------------------------------------------------------------

// The open flags of an fopen mode: "r", "w" or "a", then any of "+", "b",
// "t", "x" (exclusive) and "e" (close-on-exec). False for another mode.
// Truncation ("w") is left to the caller, after the file has been checked.
static bool ModeFlags(const char* mode, int* flags, bool* truncate)
{
    bool plus = strchr(mode, '+') != nullptr;
    *truncate = false;
    switch (mode[0]) {
    case 'r':
        *flags = plus ? O_RDWR : O_RDONLY;
        break;
    case 'w':
        *flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT;
        *truncate = true;
        break;
    case 'a':
        *flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
        break;
    default:
        return false;
    }
    if (strchr(mode, 'x') != nullptr) {
        *flags |= O_EXCL;
    }
    if (strchr(mode, 'e') != nullptr) {
        *flags |= O_CLOEXEC;
    }
    return true;
}

// A log file is never reached through a symbolic link (O_NOFOLLOW refuses
// one as the last part of the path), and only a regular file is taken: a
// FIFO or a device planted under a log's name is refused. O_NONBLOCK keeps
// the opening of a FIFO from waiting for a reader; it is cleared again.
FILE* OpenLogFile(const char* FileName, const char* mode, FailureReport report, bool quiet)
{
    int flags = 0;
    bool truncate = false;
    if (!ModeFlags(mode, &flags, &truncate)) {
        if (!quiet) {
            report(str_can_not_open_file, FileName, EINVAL);
        }
        return nullptr;
    }
    int fd = open(FileName, flags | O_NOFOLLOW | O_NONBLOCK, 0666);
    if (fd < 0) {
        int ec = errno;
        if (!quiet) {
            report(str_can_not_open_file, FileName, ec);
        }
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        if (!quiet) {
            report(str_not_regular, FileName, -1);
        }
        return nullptr;
    }
    FILE* hF = nullptr;
    int fl = fcntl(fd, F_GETFL);
    if (fl != -1 && fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) == 0 &&
        (!truncate || ftruncate(fd, 0) == 0)) {
        hF = fdopen(fd, mode);
    }
    if (hF == nullptr) {
        int ec = errno;
        close(fd);
        if (!quiet) {
            report(str_can_not_open_file, FileName, ec);
        }
    }
    return hF;
}

// ---- entries and rotation ----------------------------------------------------------

// What a channel has reported is about the files of the log directory it
// was reported for: a new directory setting starts clean.
void SyncChannelState(LOG_CHANNEL* ch)
{
    unsigned generation = LogDirGeneration();
    if (generation == ch->generation) {
        return;
    }
    ch->generation = generation;
    ch->writeFailed = false;
    ch->rotationFailed = false;
    ch->reopenPending = false;
    ch->pathTooLong = false;
}

FILE* BeginEntry(LOG_CHANNEL* ch)
{
    SyncChannelState(ch);
    if (*ch->stream != nullptr) {
        ch->reopenPending = false; // the program has stored a stream of its own
    } else if (ch->reopenPending) {
        char live[LOG_PATH_SIZE];
        if (ComposeLogPath(live, sizeof live, ch->liveName)) {
            FILE* hF = OpenLogFile(live, "at", ch->report, true);
            if (hF != nullptr) {
                GiveBuffering(ch, hF);
                *ch->stream = hF;
                ch->reopenPending = false;
                ch->rotationFailed = false;
            }
        }
    }
    return *ch->stream != nullptr ? *ch->stream : stdout;
}

void KeepBuffering(LOG_CHANNEL* ch, FILE* closing)
{
    // An unbuffered stream writes through a buffer of one byte. Only the
    // mode is handed on: setvbuf takes a size only with a buffer of the
    // caller's.
    ch->bufferMode = __flbf(closing) != 0 ? _IOLBF : __fbufsize(closing) == 1 ? _IONBF : _IOFBF;
}

void GiveBuffering(LOG_CHANNEL* ch, FILE* opened)
{
    if (ch->bufferMode != -1) {
        setvbuf(opened, nullptr, ch->bufferMode, 0);
    }
}

void NoteFailedWrite(LOG_CHANNEL* ch, const char* path, int ec)
{
    // The stream goes on: the next entry is written again.
    clearerr(*ch->stream);
    if (ch->writeFailed) {
        return;
    }
    ch->writeFailed = true;
    char live[LOG_PATH_SIZE];
    if (path == nullptr && ch->liveName != nullptr) {
        path = ComposeLogPath(live, sizeof live, ch->liveName) ? live : ch->liveName;
    }
    ch->report(str_write_file_error, path, ec);
}

// The entry goes to the descriptor with one write, after whatever the
// stream still holds (a program's own writes). A regular file opened for
// appending takes a write whole at its end, however many processes append
// to it; a stream's buffer would be written in pieces of its size, cut
// anywhere in an entry. stdio is then told the descriptor's position, so
// that ftell gives where the entry ended. A stream without a descriptor (a
// cookie stream) takes the entry with one fwrite and a flush. False, with
// errno, when the entry did not reach the file whole.
static bool PutFileEntry(FILE* hF, const std::string& entry)
{
    if (fflush(hF) != 0) {
        return false;
    }
    int fd = fileno(hF);
    if (fd < 0) {
        // A failed write inside fwrite leaves only the error flag.
        return fwrite(entry.data(), 1, entry.size(), hF) == entry.size() && fflush(hF) == 0 && !ferror(hF);
    }
    if (WriteFully(fd, entry.data(), entry.size()) != 0) {
        return false;
    }
    // A pipe has no position: ftell then gives -1, as it would have.
    off_t end = lseek(fd, 0, SEEK_CUR);
    if (end != -1) {
        fseeko(hF, end, SEEK_SET);
    }
    return true;
}

bool WriteEntry(LOG_CHANNEL* ch, JOURNAL_PRIORITY prio, const std::string& entry, const char* path)
{
    FILE* hF = BeginEntry(ch);
    if (*ch->stream == nullptr) {
        WriteWithPriority(hF, prio, entry.c_str());
        return false;
    }
    if (PutFileEntry(hF, entry)) {
        ch->writeFailed = false;
    } else {
        NoteFailedWrite(ch, path, errno);
    }
    return true;
}

// The steps of a rotation, as SwapLogFiles makes them: close hF, rename
// pathold into pathnew, reopen pathold for appending. Each failed step is
// reported through report unless quiet, and sets *failed; returns the
// reopened stream, or null.
static FILE* SwapSteps(FILE* hF, const char* pathold, const char* pathnew, FailureReport report, bool quiet,
                       bool* failed)
{
    *failed = false;
    if (CloseFileStream(hF) == CLOSE_FILE_FAILED) {
        int ec = errno;
        if (!quiet) {
            report(str_can_not_close_file, pathold, ec);
        }
        *failed = true;
    }
    // rename replaces an existing backup, so a log keeps exactly one.
    if (rename(pathold, pathnew) != 0) {
        int ec = errno;
        if (!quiet) {
            report("Error in 'rename': ", pathold, ec);
        }
        *failed = true;
    }
    // After a failed rename this reopens the same full file, and the next
    // entry tries the rotation again.
    FILE* reopened = OpenLogFile(pathold, "at", report, quiet);
    if (reopened == nullptr) {
        *failed = true;
    }
    return reopened;
}

static void Rotate(LOG_CHANNEL* ch) REQUIRES(ch->lock)
{
    char live[LOG_PATH_SIZE];
    char backup[LOG_PATH_SIZE];
    if (!ChannelPath(ch, live, ch->liveName) || !ChannelPath(ch, backup, ch->backupName)) {
        return; // the file stays open and keeps growing; every entry tries again
    }
    // The live file is closed and renamed only once all that the stream
    // holds (a program's own writes) has reached it. When that fails (a
    // full disk), the loss is reported, the file stays open as the live
    // file, and the next entry tries the rotation again.
    if (fflush(*ch->stream) != 0) {
        NoteFailedWrite(ch, live, errno);
        return;
    }
    FILE* hF = *ch->stream;
    *ch->stream = nullptr; // never a closed stream in the channel's variable
    KeepBuffering(ch, hF);
    // A failure that lasts was reported at the first rotation it spoilt.
    bool failed;
    hF = SwapSteps(hF, live, backup, ch->report, ch->rotationFailed, &failed);
    if (hF == nullptr) {
        // The entries stay in the backup (or the live file, should the
        // rename have failed); the following ones go to standard output
        // until an entry can open the live file again.
        ch->reopenPending = true;
    } else {
        GiveBuffering(ch, hF);
    }
    *ch->stream = hF;
    ch->rotationFailed = failed;
}

void EndEntry(LOG_CHANNEL* ch)
{
    // Strict: exactly the threshold, or a failed reading (-1), stays. A file
    // within the threshold ends a failure of the rotation, which a file
    // that fills up again reports anew.
    if (ftell(*ch->stream) > LOG_ROTATE_SIZE) {
        Rotate(ch);
    } else {
        ch->rotationFailed = false;
    }
}

// ---- file helpers --------------------------------------------------------------

FILE* OpenFileStream(const char* FileName, const char* mode)
{
    return OpenLogFile(FileName, mode, ErrMsg, false);
}

int CloseFileStream(FILE* hF)
{
    if (hF == nullptr) {
        return CLOSE_FILE_OK;
    }
    return fclose(hF) == EOF ? CLOSE_FILE_FAILED : CLOSE_FILE_OK;
}

long GetFilePointer(FILE* hF)
{
    long pos = ftell(hF);
    if (pos == -1) {
        int ec = errno;
        ErrMsg(str_error_in_file, nullptr, ec);
        return -1;
    }
    return pos;
}

long SetFilePointer(FILE* hF, LONG Offset, DWORD Where, int* rc)
{
    // Where is the fseek origin (0 start, 1 current, 2 end), passed unchanged.
    int ok = 1;
    if (fseek(hF, Offset, static_cast<int>(Where)) != 0) {
        int ec = errno;
        ErrMsg(str_error_in_file, nullptr, ec);
        ok = 0;
    }
    if (rc != nullptr) {
        *rc = ok;
    }
    return ftell(hF);
}

FILE* SwapLogFiles(FILE* hF, const char* pathold, const char* pathnew)
{
    bool failed;
    return SwapSteps(hF, pathold, pathnew, ErrMsg, false, &failed);
}

// ---- error log -------------------------------------------------------------------

// "[time] category CODE: ec\nmsg <opt>\n\n". The message is the caller's
// own text and goes in as it is (several socket-layer texts end in a
// newline); the option text names the object of the failure, a path or a
// peer, and goes in in the escaped form of peer text.
static std::string ErrorEntry(int type, const char* msg, const char* opt, int ec)
{
    char strTM[TIME_TEXT_SIZE];
    MakeTimeText(strTM);
    std::string entry = "[";
    entry += strTM;
    entry += ' ';
    entry += err_str[type];
    entry += " CODE: ";
    entry += std::to_string(ec);
    entry += '\n';
    entry += msg;
    entry += " <";
    AppendPeerText(&entry, OptText(opt));
    entry += ">\n\n";
    return entry;
}

// The journal's priority of each category of err_str.
static JOURNAL_PRIORITY ErrorPriority(int type)
{
    switch (type) {
    case TYPE_FATAL: return PRIO_CRIT;
    case TYPE_ERROR: return PRIO_ERR;
    case TYPE_WARNING: return PRIO_WARNING;
    default: return PRIO_INFO;
    }
}

// The reports of the error log's own failures. The reporting call holds
// mtx_errlog, and the error log's file is closed or failing, so these
// entries go straight to standard output without taking the lock again.
static void ReportWithoutLock(const char* msg, const char* opt, int ec)
{
    WriteWithPriority(stdout, ErrorPriority(TYPE_ERROR), ErrorEntry(TYPE_ERROR, msg, opt, ec).c_str());
}

static LOG_CHANNEL errlog =
    LOG_CHANNEL_INIT(mtx_errlog, ErrorLogFile, "error.log", "error.bak", ReportWithoutLock);

static void _Error_Log_Msg(int type, const char* msg, const char* opt, int ec)
{
    errlog.lock.Lock();
    if (WriteEntry(&errlog, ErrorPriority(type), ErrorEntry(type, msg, opt, ec), nullptr)) {
        EndEntry(&errlog);
    }
    errlog.lock.Unlock();
}

void FtlMsg(const char* msg, const char* opt)
{
    _Error_Log_Msg(TYPE_FATAL, msg, opt, -1);
    exit(1); // a normal exit: the open log streams are flushed
}

void ErrMsg(const char* msg, const char* opt, int ec)
{
    _Error_Log_Msg(TYPE_ERROR, msg, opt, ec);
}

void WrnMsg(const char* msg, const char* opt)
{
    _Error_Log_Msg(TYPE_WARNING, msg, opt, -1);
}

void InfMsg(const char* msg, const char* opt)
{
    _Error_Log_Msg(TYPE_INFO, msg, opt, -1);
}
