// The radar data log: radar data text in files named by the Unix time at
// which each was begun, with no backup.
#include "Service.h"

#include <ctime>

#include "Service-private.h"

FILE* RadarLogFile = nullptr;
pthread_mutex_t mtx_radlog = PTHREAD_MUTEX_INITIALIZER;

// The module moves on to a new file once the current one is past this many
// bytes (five hundred million, not 500 MiB).
static const long RADAR_CHANGE_SIZE = 500000000L;

// Begins the file named by the current time. The caller holds mtx_radlog.
static void BeginRadarFile()
{
    char str[32];
    char name[LOG_PATH_SIZE];
    snprintf(str, sizeof str, "%lu.log", static_cast<unsigned long>(time(nullptr)));
    if (!ComposeLogPath(name, sizeof name, str)) {
        // Refused rather than cut into another path; the current file, if
        // any, stays in use.
        ErrMsg(str_path_too_long, str, -1);
        return;
    }
    CloseFileStream(RadarLogFile); // a failed close is not examined
    RadarLogFile = nullptr;
    // Names have a resolution of one second: a second change within the
    // same second finds the file just begun. Appending continues it; "wt"
    // would empty it and lose its data.
    RadarLogFile = OpenFileStream(name, "at");
}

void Change_RadarLogFile()
{
    pthread_mutex_lock(&mtx_radlog);
    BeginRadarFile();
    pthread_mutex_unlock(&mtx_radlog);
}

void Radar_Log_Msg(char* buf, int cnt)
{
    pthread_mutex_lock(&mtx_radlog);
    char strTM[TIME_TEXT_SIZE];
    MakeTimeText(strTM);
    buf[cnt] = '\n';
    buf[cnt + 1] = '\0';
    // The text ends at its first NUL; one inside the cnt bytes drops the
    // newline, and the next entry continues the line.
    fprintf(EntryStream(RadarLogFile), "[%s %s", strTM, buf);
    // Strict: exactly the threshold, or a failed reading (-1), stays.
    if (RadarLogFile != nullptr && ftell(RadarLogFile) > RADAR_CHANGE_SIZE) {
        BeginRadarFile();
    }
    pthread_mutex_unlock(&mtx_radlog);
}
