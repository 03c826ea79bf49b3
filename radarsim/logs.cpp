// radarsim's channel logs: the folder they lie in, made when missing, and
// the modes of their files.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "Service.h"
#include "radarsim.h"
#include "server-private.h"

// The logs are the owner's to write and the group's to read, whatever
// umask radarsim was started with: the logging service reopens a log after
// its rotation with the mode the umask leaves, so radarsim sets the umask
// for its whole run.
static const mode_t LOG_UMASK = 027;
static const mode_t LOG_FILE_MODE = 0640;
static const mode_t LOG_FOLDER_MODE = 0750;

// Makes dir and every missing folder above it, as mkdir -p does. 0, or -1
// with errno.
static int MakeFolders(const char* dir)
{
    char path[PATH_MAX];
    if (snprintf(path, sizeof path, "%s", dir) >= (int)sizeof path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    for (char* p = path + 1;; p++) {
        if (*p != '/' && *p != '\0')
            continue;
        char c = *p;
        *p = '\0';
        if (mkdir(path, LOG_FOLDER_MODE) != 0 && errno != EEXIST)
            return -1;
        *p = c;
        if (c == '\0')
            return 0;
    }
}

// The default folder lies in the working folder, which may be a shared one
// such as /tmp: a symbolic link there is followed only when it is radarsim's
// own or the working folder's owner's, as the kernel's protected_symlinks
// rule has it, so that another user cannot send the logs into a folder of
// their choosing where that rule is off. A folder named with --log-dir or
// RADARSIM_LOG_DIR is the operator's choice and is taken as it is.
static int PlantedLink(const char* dir)
{
    struct stat link, here;
    if (lstat(dir, &link) != 0 || !S_ISLNK(link.st_mode))
        return 0;
    if (link.st_uid == geteuid())
        return 0;
    return stat(".", &here) != 0 || here.st_uid != link.st_uid;
}

static FILE* OpenChannel(const char* file)
{
    const char* dir = LogDirectory(); // null when too long for a path
    char path[4200];
    if (dir == nullptr || snprintf(path, sizeof path, "%s%s", dir, file) >= (int)sizeof path)
        return nullptr;
    FILE* f = OpenFileStream(path, "at");
    if (f == nullptr)
        return nullptr;
    // Line-buffered, so that an operator following the file sees each entry
    // as it is made, and nothing is lost when the process is killed.
    setvbuf(f, nullptr, _IOLBF, 0);
    // A log of an earlier run may carry the mode of that run's umask.
    struct stat st;
    if (fstat(fileno(f), &st) == 0 && st.st_uid == geteuid() &&
        (st.st_mode & 07777) != LOG_FILE_MODE && fchmod(fileno(f), LOG_FILE_MODE) != 0)
        ErrMsg("Error in 'fchmod' of a log file", path, errno);
    return f;
}

// The channel logs go to files in radarsim's log folder; the logging
// service's default folder, the station's, is never used.
int OpenLogs(const SIM_OPTIONS* opt)
{
    umask(LOG_UMASK);
    const char* dir = opt->log_dir;
    if (strcmp(dir, RADARSIM_LOG_DIR_DEFAULT) == 0 && PlantedLink(dir)) {
        fprintf(stderr,
                "radarsim: the log folder %s is a symbolic link of another user; it is not followed "
                "(--log-dir names a folder to take as it is)\n",
                dir);
        return -1;
    }
    if (MakeFolders(dir) != 0) {
        fprintf(stderr, "radarsim: cannot make the log folder %s: %s\n", dir, strerror(errno));
        return -1;
    }
    SetLogDir(dir);
    NetworkLogFile = OpenChannel("netsrv.log");
    ControlLogFile = OpenChannel("srvctrl.log");
    ServerLogFile = OpenChannel("rdsrv.log");
    ErrorLogFile = OpenChannel("error.log");
    if (NetworkLogFile == nullptr || ControlLogFile == nullptr || ServerLogFile == nullptr ||
        ErrorLogFile == nullptr) {
        fprintf(stderr, "radarsim: cannot open the log files in %s\n", dir);
        return -1;
    }
    return 0;
}

void CloseLogs()
{
    FILE** logs[] = {&NetworkLogFile, &ControlLogFile, &ServerLogFile, &ErrorLogFile};
    for (FILE** f : logs) {
        if (*f != nullptr) {
            CloseFileStream(*f);
            *f = nullptr;
        }
    }
}
