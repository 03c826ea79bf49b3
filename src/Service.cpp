// The error log, the report operations and the file helpers shared by all
// log channels.
#include "Service.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "Service-private.h"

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

static const char DEFAULT_LOG_DIR[] = "/home/ops/WORK/OBS/Logs/";
static const char LOG_DIR_VARIABLE[] = "ATTNWATCH_LOG_DIR";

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

FILE* EntryStream(FILE* hF)
{
    return hF != nullptr ? hF : stdout;
}

const char* LogDirectory()
{
    // Per thread, so that channels rotating at the same time in different
    // threads never write one buffer.
    static thread_local char dir[PATH_MAX];

    const char* env = getenv(LOG_DIR_VARIABLE);
    if (env == nullptr || env[0] == '\0') {
        return DEFAULT_LOG_DIR;
    }
    size_t len = strlen(env);
    bool hasSlash = env[len - 1] == '/';
    size_t need = len + (hasSlash ? 0 : 1) + 1;
    if (need > sizeof dir) {
        return nullptr;
    }
    memcpy(dir, env, len);
    if (!hasSlash) {
        dir[len++] = '/';
    }
    dir[len] = '\0';
    return dir;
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

// ---- file helpers --------------------------------------------------------------

static FILE* OpenReporting(const char* FileName, const char* mode, FailureReport report)
{
    FILE* hF = fopen(FileName, mode);
    if (hF == nullptr) {
        int ec = errno;
        report(str_msg1, FileName, ec);
    }
    return hF;
}

static FILE* SwapReporting(FILE* hF, const char* pathold, const char* pathnew,
                           FailureReport report)
{
    if (CloseFileStream(hF) == 0) {
        int ec = errno;
        report(str_msg2, pathold, ec);
    }
    // rename replaces an existing backup, so a log keeps exactly one.
    if (rename(pathold, pathnew) != 0) {
        int ec = errno;
        report("Error in 'rename': ", pathold, ec);
    }
    // After a failed rename this reopens the same full file, and the next
    // entry tries the rotation again.
    return OpenReporting(pathold, "at", report);
}

FILE* OpenFileStream(const char* FileName, const char* mode)
{
    return OpenReporting(FileName, mode, ErrMsg);
}

int CloseFileStream(FILE* hF)
{
    if (hF == nullptr) {
        return 1;
    }
    return fclose(hF) == EOF ? 0 : 1;
}

long GetFilePointer(FILE* hF)
{
    long pos = ftell(hF);
    if (pos == -1) {
        int ec = errno;
        ErrMsg(str_msg10, nullptr, ec);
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
        ErrMsg(str_msg10, nullptr, ec);
        ok = 0;
    }
    if (rc != nullptr) {
        *rc = ok;
    }
    return ftell(hF);
}

FILE* SwapLogFiles(FILE* hF, const char* pathold, const char* pathnew)
{
    return SwapReporting(hF, pathold, pathnew, ErrMsg);
}

void RotateIfFull(FILE** stream, const char* liveName, const char* backupName,
                  FailureReport report)
{
    // Strict: exactly the threshold, or a failed reading (-1), stays.
    if (ftell(*stream) <= LOG_ROTATE_SIZE) {
        return;
    }
    char live[LOG_PATH_SIZE];
    char backup[LOG_PATH_SIZE];
    if (!ComposeLogPath(live, sizeof live, liveName) ||
        !ComposeLogPath(backup, sizeof backup, backupName)) {
        // The file stays open and keeps growing; every entry tries again.
        report(str_path_too_long, liveName, -1);
        return;
    }
    FILE* hF = *stream;
    *stream = nullptr; // never a closed stream in the channel's variable
    *stream = SwapReporting(hF, live, backup, report);
}

// ---- error log -------------------------------------------------------------------

static void WriteErrorEntry(FILE* hF, int type, const char* msg, const char* opt, int ec)
{
    char strTM[TIME_TEXT_SIZE];
    MakeTimeText(strTM);
    fprintf(hF, "[%s %s CODE: %d\n%s <%s>\n\n", strTM, err_str[type], ec, msg, OptText(opt));
}

// The reports of the error log's own rotation. The rotating call holds
// mtx_errlog and has closed ErrorLogFile, so these entries go straight to
// standard output without taking the lock again.
static void ReportDuringErrorLogRotation(const char* msg, const char* opt, int ec)
{
    WriteErrorEntry(stdout, TYPE_ERROR, msg, opt, ec);
}

static void _Error_Log_Msg(int type, const char* msg, const char* opt, int ec)
{
    pthread_mutex_lock(&mtx_errlog);
    if (ErrorLogFile != nullptr) {
        WriteErrorEntry(ErrorLogFile, type, msg, opt, ec);
        RotateIfFull(&ErrorLogFile, "error.log", "error.bak", ReportDuringErrorLogRotation);
    } else {
        WriteErrorEntry(stdout, type, msg, opt, ec);
    }
    pthread_mutex_unlock(&mtx_errlog);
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
