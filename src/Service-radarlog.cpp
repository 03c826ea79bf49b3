// The radar data log: radar data text in files named by the Unix time at
// which each was begun, with no backup.
#include "Service.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "Service-private.h"

FILE* RadarLogFile = nullptr;
pthread_mutex_t mtx_radlog = PTHREAD_MUTEX_INITIALIZER;

// The module moves on to a new file once the current one is past this many
// bytes (five hundred million, not 500 MiB).
static const long RADAR_CHANGE_SIZE = 500000000L;

// Reports go through ErrMsg, so mtx_errlog is taken inside mtx_radlog.
static LOG_CHANNEL radar = LOG_CHANNEL_INIT(mtx_radlog, RadarLogFile, nullptr, nullptr, ErrMsg);

// The path of the file this module began, and its stream, for the reports
// of failed writes; a stream that the program stored itself has no known
// path.
static char radar_path[LOG_PATH_SIZE] GUARDED_BY(radar.lock);
static FILE* radar_begun GUARDED_BY(radar.lock) = nullptr;

static const char* RadarPath() REQUIRES(radar.lock)
{
    return *radar.stream == radar_begun ? radar_path : nullptr;
}

// Begins the file named by the current time. The file is changed only here,
// with mtx_radlog held: no entry can go to the file being changed, and the
// entry that crossed the threshold is the last one of the old file.
static void BeginRadarFile() REQUIRES(radar.lock)
{
    char str[32];
    char name[LOG_PATH_SIZE];
    snprintf(str, sizeof str, "%lu.log", static_cast<unsigned long>(time(nullptr)));
    if (!ChannelPath(&radar, name, str)) {
        // Refused rather than cut into another path; the current file, if
        // any, stays in use.
        return;
    }
    if (*radar.stream != nullptr) {
        // What the stream still holds (a program's own writes; entries never
        // stay in it) goes to the old file first; should that fail, the loss
        // is reported. The close is not examined.
        if (fflush(*radar.stream) != 0) {
            NoteFailedWrite(&radar, RadarPath(), errno);
        }
        KeepBuffering(&radar, *radar.stream);
        CloseFileStream(*radar.stream);
        *radar.stream = nullptr;
    }
    // Names have a resolution of one second: a second change within the
    // same second finds the file just begun. Appending continues it; "wt"
    // would empty it and lose its data.
    FILE* hF = OpenFileStream(name, "at");
    if (hF != nullptr) {
        GiveBuffering(&radar, hF);
    }
    memcpy(radar_path, name, sizeof radar_path);
    radar_begun = hF;
    *radar.stream = hF;
}

void Change_RadarLogFile()
{
    radar.lock.Lock();
    SyncChannelState(&radar);
    BeginRadarFile();
    radar.lock.Unlock();
}

// The caller's text is radar data and is written as it stands, up to its
// first NUL; it is no peer text of the dialogue. On the journal its entries
// are information.
void Radar_Log_Msg(char* buf, int cnt)
{
    radar.lock.Lock();
    char strTM[TIME_TEXT_SIZE];
    MakeTimeText(strTM);
    buf[cnt] = '\n';
    buf[cnt + 1] = '\0';
    // "[time] text": the text ends at its first NUL. One inside the cnt
    // bytes would drop the newline, and the next entry, with its journal
    // prefix, would continue the line: an entry always ends its line.
    std::string entry = "[";
    entry += strTM;
    entry += ' ';
    entry += buf;
    if (entry.back() != '\n')
        entry += '\n';
    // An entry never opens a file while none is open.
    if (WriteEntry(&radar, PRIO_INFO, entry, RadarPath())) {
        // Strict: exactly the threshold, or a failed reading (-1), stays.
        if (ftell(*radar.stream) > RADAR_CHANGE_SIZE) {
            BeginRadarFile();
        }
    }
    radar.lock.Unlock();
}
