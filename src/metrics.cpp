// The client's metrics file (see metrics.h).
#include "metrics.h"

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fileio.h"
#include "journal.h"
#include "version.h"

namespace {

// The node exporter runs as an account of its own: the file must be
// readable by others whatever the client's umask.
const mode_t FILE_MODE = 0644;

METRICS state;
// The run's metrics file; null: none.
const char* metrics_path = nullptr;
// A failed write is said once; again only after one has gone through.
bool write_lost = false;

// The state of a run that has not begun: nothing known, nothing counted.
METRICS FreshMetrics()
{
    METRICS m;
    memset(static_cast<void*>(&m), 0, sizeof m);
    m.level_db = NAN;
    m.attenuation_db = NAN;
    m.level_in_db = NAN;
    m.level_out_db = NAN;
    m.last_frame_tm = NAN;
    return m;
}

double WallClock()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

void CopyText(char* to, size_t room, const char* from)
{
    snprintf(to, room, "%s", from != nullptr ? from : "");
}

// The exposition format's names of the values that are no numbers.
std::string Number(double v, const char* fmt)
{
    if (std::isnan(v))
        return "NaN";
    if (std::isinf(v))
        return v > 0 ? "+Inf" : "-Inf";
    char buf[64];
    snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

std::string Decibels(double v)
{
    return Number(v, "%.2f"); // as the client prints levels
}

std::string Seconds(double v)
{
    return Number(v, "%.3f");
}

std::string Count(uint64_t v)
{
    char buf[32];
    snprintf(buf, sizeof buf, "%" PRIu64, v);
    return buf;
}

std::string Flag(bool v)
{
    return v ? "1" : "0";
}

void Family(std::string* out, const char* name, const char* type, const char* help)
{
    *out += "# HELP ";
    *out += name;
    *out += ' ';
    *out += help;
    *out += "\n# TYPE ";
    *out += name;
    *out += ' ';
    *out += type;
    *out += '\n';
}

// labels: "" or "{...}" with its values escaped already.
void Sample(std::string* out, const char* name, const std::string& labels, const std::string& value)
{
    *out += name;
    *out += labels;
    *out += ' ';
    *out += value;
    *out += '\n';
}

void Gauge(std::string* out, const char* name, const char* help, const std::string& value)
{
    Family(out, name, "gauge", help);
    Sample(out, name, "", value);
}

void Counter(std::string* out, const char* name, const char* help, uint64_t value)
{
    Family(out, name, "counter", help);
    Sample(out, name, "", Count(value));
}

std::string OneLabel(const char* label, const char* value)
{
    return std::string("{") + label + "=\"" + value + "\"}";
}

// The name of the temporary of path written by process pid; "" when it does
// not fit a path.
std::string TemporaryName(const char* path, long pid)
{
    char tmp[PATH_MAX];
    int n = snprintf(tmp, sizeof tmp, "%s.tmp.%ld", path, pid);
    return n < 0 || (size_t)n >= sizeof tmp ? std::string() : std::string(tmp);
}

// The process number of a temporary's name "<base>.tmp.<pid>", -1 when the
// name is not one of them.
long TemporaryPid(const char* name, const std::string& base)
{
    const std::string prefix = base + ".tmp.";
    if (strncmp(name, prefix.c_str(), prefix.size()) != 0)
        return -1;
    const char* digits = name + prefix.size();
    long pid = 0;
    for (const char* p = digits; *p != '\0'; p++) {
        if (*p < '0' || *p > '9' || pid > INT_MAX / 10)
            return -1;
        pid = pid * 10 + (*p - '0');
    }
    return *digits == '\0' || pid <= 0 ? -1 : pid;
}

// A process killed between writing its temporary and renaming it (SIGKILL,
// a power cut) leaves "<file>.tmp.<pid>" behind, and no later write of
// another process number removes it. At the start of a run those of
// processes that no longer exist are removed; a regular file only, never
// a link or anything else planted under such a name. A process that still
// runs (kill answers, or refuses with EPERM) may be writing its own. A
// number taken again by an unrelated process keeps its file until a later
// start.
void RemoveStaleTemporaries(const char* path)
{
    std::string p(path);
    size_t slash = p.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
    std::string base = slash == std::string::npos ? p : p.substr(slash + 1);
    int saved = errno;
    DIR* d = opendir(folder.c_str());
    if (d == nullptr) {
        errno = saved;
        return;
    }
    for (dirent* e = readdir(d); e != nullptr; e = readdir(d)) {
        long pid = TemporaryPid(e->d_name, base);
        if (pid < 0 || pid == (long)getpid())
            continue;
        if (kill((pid_t)pid, 0) == 0 || errno != ESRCH)
            continue;
        struct stat st;
        if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            unlinkat(dirfd(d), e->d_name, 0);
    }
    closedir(d);
    errno = saved;
}

// Writes text to <path>.tmp.<pid> in the same folder and renames it over
// path. A temporary left by an earlier process of the same number (a crash
// between open and rename) is removed first. 0, or -1 with errno set and no
// temporary left.
int WriteWhole(const char* path, const std::string& text)
{
    REPLACEMENT r = {TemporaryName(path, (long)getpid()), false, FILE_MODE, false, -1};
    if (r.tmp.empty()) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return ReplaceFileWith(&r, path, text.data(), text.size());
}

// Writes the file when one is named. errno is kept: the end report prints
// the text of the last failed read.
void WriteMetricsFile()
{
    const char* path = metrics_path;
    if (path == nullptr)
        return;
    int saved = errno;
    if (WriteWhole(path, FormatMetrics(state, RunCounts, WallClock())) == 0) {
        write_lost = false;
    } else if (!write_lost) {
        write_lost = true;
        OperatorLine(PRIO_ERR, "metrics file %s not written: %s; its values are stale until a later write succeeds",
                     path, strerror(errno));
    }
    errno = saved;
}

} // namespace

// The length of the well-formed UTF-8 sequence at p (RFC 3629: no
// overlong form, no surrogate, nothing above U+10FFFF), 0 when none begins
// there. Each byte is looked at only when the ones before it belong to the
// sequence, so the text's NUL ends the look.
size_t Utf8SequenceLength(const unsigned char* p)
{
    unsigned char c = p[0];
    if (c < 0x80)
        return 1;
    size_t n;
    unsigned char lo = 0x80, hi = 0xBF; // the bounds of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0)
            lo = 0xA0; // below: overlong
        else if (c == 0xED)
            hi = 0x9F; // above: the surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0)
            lo = 0x90; // below: overlong
        else if (c == 0xF4)
            hi = 0x8F; // above: beyond U+10FFFF
    } else {
        return 0;
    }
    if (p[1] < lo || p[1] > hi)
        return 0;
    for (size_t i = 2; i < n; i++)
        if (p[i] < 0x80 || p[i] > 0xBF)
            return 0;
    return n;
}

std::string EscapeLabelValue(const char* value)
{
    // U+FFFD, the replacement character, for each byte that is not part of
    // a well-formed sequence: Prometheus refuses a file with one such label.
    static const char REPLACEMENT[] = "\xEF\xBF\xBD";
    std::string out;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(value);
    while (*p != '\0') {
        size_t n = Utf8SequenceLength(p);
        if (n == 0) {
            out += REPLACEMENT;
            p++;
            continue;
        }
        if (*p == '\\')
            out += "\\\\";
        else if (*p == '"')
            out += "\\\"";
        else if (*p == '\n')
            out += "\\n";
        else
            out.append(reinterpret_cast<const char*>(p), n);
        p += n;
    }
    return out;
}

// The families in a fixed order; the counter of switches that did not take
// is always the last line.
std::string FormatMetrics(const METRICS& m, const RUN_COUNTS& c, double written_at)
{
    std::string out;
    Family(&out, "attnwatch_info", "gauge", "Version of attnwatch and the server it follows (host, port), always 1.");
    Sample(&out, "attnwatch_info",
           "{version=\"" + EscapeLabelValue(StationVersion()) + "\",host=\"" + EscapeLabelValue(m.host) +
               "\",port=\"" + EscapeLabelValue(m.port) + "\"}",
           "1");
    Gauge(&out, "attnwatch_start_time_seconds", "Wall clock at the start of the run, Unix time.",
          Seconds(m.start_time));
    Gauge(&out, "attnwatch_metrics_written_timestamp_seconds", "Wall clock when this file was written, Unix time.",
          Seconds(written_at));
    Gauge(&out, "attnwatch_registered", "1 while the radar data server has the client registered.",
          Flag(m.registered));
    Gauge(&out, "attnwatch_suspended", "1 from a suspension by the server until the next parameter block.",
          Flag(m.suspended));
    Gauge(&out, "attnwatch_transmitting", "1 when the latest level report saw the radar transmit.",
          Flag(m.transmitting));
    Gauge(&out, "attnwatch_level_db", "Level of the latest report, compared with the thresholds; NaN while idle.",
          Decibels(m.level_db));
    Gauge(&out, "attnwatch_attenuation_db", "Attenuation in force, from the latest parameter block.",
          Decibels(m.attenuation_db));
    Gauge(&out, "attnwatch_level_in_threshold_db", "Level above which the attenuator is switched in at 0 dB.",
          Decibels(m.level_in_db));
    Gauge(&out, "attnwatch_level_out_threshold_db", "Level below which the attenuator is switched out at 10 dB.",
          Decibels(m.level_out_db));
    Gauge(&out, "attnwatch_last_frame_timestamp_seconds", "Radar time of the latest data frame, Unix time.",
          Number(m.last_frame_tm, "%.0f"));
    Counter(&out, "attnwatch_frames_total", "Data frames received.", m.frames);
    Counter(&out, "attnwatch_reports_total", "Level reports made.", m.reports);

    Family(&out, "attnwatch_windows_dropped_total", "counter", "Averaging windows dropped without a report, by cause.");
    const char* const causes[DROP_COUNT] = {"attenuation", "layout", "time_back"};
    for (int i = 0; i < DROP_COUNT; i++)
        Sample(&out, "attnwatch_windows_dropped_total", OneLabel("cause", causes[i]),
               Count((uint64_t)c.windows_dropped[i]));

    Family(&out, "attnwatch_switch_programs_started_total", "counter",
           "Attenuator programs started, by direction (in: switch the attenuator in).");
    const char* const directions[SWITCH_DIR_COUNT] = {"in", "out"};
    for (int d = 0; d < SWITCH_DIR_COUNT; d++)
        Sample(&out, "attnwatch_switch_programs_started_total", OneLabel("direction", directions[d]),
               Count((uint64_t)c.programs_started[d]));

    // A series of its own, so that the started series keeps its meaning
    // (every start tried, which the alert on frequent switching counts).
    Family(&out, "attnwatch_switch_programs_not_started_total", "counter",
           "Attenuator programs that could not be started (missing, not executable), by direction; counted in "
           "attnwatch_switch_programs_started_total too.");
    for (int d = 0; d < SWITCH_DIR_COUNT; d++)
        Sample(&out, "attnwatch_switch_programs_not_started_total", OneLabel("direction", directions[d]),
               Count((uint64_t)c.programs_not_started[d]));

    Counter(&out, "attnwatch_switches_not_taken_total",
            "Switch programs that ran without the attenuation changing, once per episode.",
            (uint64_t)c.switches_not_taken);
    return out;
}

void MetricsReset()
{
    state = FreshMetrics();
    write_lost = false;
    metrics_path = nullptr;
}

void MetricsRunStarted(const char* host, int port, const char* path)
{
    state.started = true;
    state.start_time = WallClock();
    CopyText(state.host, sizeof state.host, host);
    snprintf(state.port, sizeof state.port, "%d", port);
    metrics_path = path != nullptr && path[0] != '\0' ? path : nullptr;
    if (metrics_path != nullptr)
        RemoveStaleTemporaries(metrics_path);
}

void MetricsThresholds(float in_db, float out_db)
{
    state.level_in_db = in_db;
    state.level_out_db = out_db;
}

void MetricsRegistered()
{
    state.registered = true;
    WriteMetricsFile();
}

void MetricsParameterBlock(int att_db)
{
    state.attenuation_db = att_db;
    state.suspended = false;
    WriteMetricsFile();
}

void MetricsFrame(int32_t tm)
{
    state.frames++;
    state.last_frame_tm = tm;
}

void MetricsReport(bool transmitting, float level_db)
{
    state.reports++;
    state.transmitting = transmitting;
    state.level_db = transmitting ? (double)level_db : NAN;
    WriteMetricsFile();
}

void MetricsSwitchProgramStarting()
{
    WriteMetricsFile();
}

void MetricsSwitchProgramNotStarted()
{
    WriteMetricsFile();
}

void MetricsSwitchNotTaken()
{
    WriteMetricsFile();
}

// A suspended server sends no frames: no level is current.
void MetricsSuspended()
{
    state.suspended = true;
    state.transmitting = false;
    state.level_db = NAN;
    WriteMetricsFile();
}

// After the end nothing the client saw is current; the counters stay as the
// run left them.
void MetricsRunEnded()
{
    if (!state.started)
        return;
    state.started = false;
    state.registered = false;
    state.transmitting = false;
    state.level_db = NAN;
    WriteMetricsFile();
}
