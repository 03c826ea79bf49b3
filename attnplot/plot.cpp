// Drawing the series with gnuplot (see plot.h).
#include "plot.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Files of the temporary folder; gnuplot runs in it and names them
// relatively, so no path of ours appears in the script.
const char* const SCRIPT = "plot.gp";
const char* const LEVELS = "levels.dat";
const char* const ATTN = "attn.dat";
const char* const SWITCH_IN_FILE = "switch_in.dat";
const char* const SWITCH_OUT_FILE = "switch_out.dat";
const char* const PICTURE = "picture";
const char* const FILES[] = {SCRIPT, LEVELS, ATTN, SWITCH_IN_FILE, SWITCH_OUT_FILE, PICTURE};

// attnwatch prints a best echo quality of -1000.00 when no height was
// searched: no value to draw.
const double NO_HEIGHT = -999.995;

// A value for gnuplot's data files: two decimals, or NaN, which gnuplot
// leaves out and which breaks a line.
void PutValue(FILE* f, double v)
{
    if (std::isfinite(v))
        fprintf(f, " %.2f", v);
    else
        fprintf(f, " NaN");
}

std::string UtcText(int64_t t, const char* format)
{
    time_t tt = (time_t)t;
    struct tm tmv;
    char buf[64] = "?";
    if (gmtime_r(&tt, &tmv) != nullptr)
        strftime(buf, sizeof buf, format, &tmv);
    return buf;
}

// "2026-12-18 16:50:06 to 17:00:06 UTC": the day once when both ends share it.
std::string SpanText(int64_t first, int64_t last)
{
    std::string a = UtcText(first, "%Y-%m-%d %H:%M:%S");
    std::string b = UtcText(last, "%Y-%m-%d %H:%M:%S");
    if (a.compare(0, 10, b, 0, 10) == 0)
        b = b.substr(11);
    return a + " to " + b + " UTC";
}

struct PLOT_DATA {
    int64_t tmin, tmax;
    bool any_level, any_ampq1, any_ampq2, any_att, any_in, any_out;
    double att_min, att_max;
    std::vector<std::pair<int64_t, int64_t>> idle; // shaded spans of radar time
    std::vector<int64_t> suspended;                // radar times of the marks
};

// Where the window of report i began: at the report before it in the same
// run, else one report spacing before it.
int64_t WindowStart(const SERIES& s, size_t i)
{
    const REPORT& r = s.reports[i];
    if (i > 0 && s.reports[i - 1].run == r.run)
        return s.reports[i - 1].t;
    if (i + 1 < s.reports.size() && s.reports[i + 1].run == r.run && s.reports[i + 1].t > r.t)
        return r.t - (s.reports[i + 1].t - r.t);
    return r.t - 1;
}

void NoteAtt(PLOT_DATA* d, FILE* f, int64_t t, int att)
{
    fprintf(f, "%lld %d\n", (long long)t, att);
    if (!d->any_att || att < d->att_min)
        d->att_min = att;
    if (!d->any_att || att > d->att_max)
        d->att_max = att;
    d->any_att = true;
}

// Events between report i - 1 and report i: a parameter block's
// attenuation takes effect from the report before it (where a switch that
// attnwatch started took place); a suspension is marked there too, or at
// the first report when it came before any.
// *fresh: a new run of attnwatch began after the latest report.
void PlaceEvents(const SERIES& s, size_t* e, size_t i, bool* fresh, PLOT_DATA* d, FILE* attn)
{
    for (; *e < s.events.size() && s.events[*e].reports == i; (*e)++) {
        const EVENT& ev = s.events[*e];
        bool before = i > 0 && !*fresh;
        if (ev.kind == EVENT_START) {
            *fresh = true;
        } else if (ev.kind == EVENT_ATTN && before) {
            NoteAtt(d, attn, s.reports[i - 1].t, ev.attn);
        } else if (ev.kind == EVENT_SUSPENDED) {
            if (before)
                d->suspended.push_back(s.reports[i - 1].t);
            else if (i < s.reports.size())
                d->suspended.push_back(s.reports[i].t);
        }
    }
}

int WriteData(const SERIES& s, const std::string& dir, PLOT_DATA* d)
{
    std::string names[4] = {dir + "/" + LEVELS, dir + "/" + ATTN, dir + "/" + SWITCH_IN_FILE,
                            dir + "/" + SWITCH_OUT_FILE};
    FILE* f[4];
    for (int k = 0; k < 4; k++)
        f[k] = fopen(names[k].c_str(), "w");
    bool fresh = true;
    size_t e = 0;
    bool idle_open = false;
    for (size_t i = 0; i < s.reports.size() && f[0] && f[1] && f[2] && f[3]; i++) {
        const REPORT& r = s.reports[i];
        PlaceEvents(s, &e, i, &fresh, d, f[1]);
        fresh = false;
        // A new run of attnwatch: the lines break.
        if (i > 0 && s.reports[i - 1].run != r.run) {
            fputs("\n", f[0]);
            fputs("\n", f[1]);
        }
        if (i == 0 || r.t < d->tmin)
            d->tmin = r.t;
        if (i == 0 || r.t > d->tmax)
            d->tmax = r.t;
        fprintf(f[0], "%lld", (long long)r.t);
        PutValue(f[0], r.agc ? r.level : NAN);
        PutValue(f[0], r.AmpQ[0] > NO_HEIGHT ? r.AmpQ[0] : NAN);
        PutValue(f[0], r.channels == 2 && r.AmpQ[1] > NO_HEIGHT ? r.AmpQ[1] : NAN);
        fputs("\n", f[0]);
        d->any_level |= r.agc && std::isfinite(r.level);
        d->any_ampq1 |= std::isfinite(r.AmpQ[0]) && r.AmpQ[0] > NO_HEIGHT;
        d->any_ampq2 |= r.channels == 2 && std::isfinite(r.AmpQ[1]) && r.AmpQ[1] > NO_HEIGHT;
        if (r.att_known)
            NoteAtt(d, f[1], r.t, r.att);
        if (r.switched != SWITCH_NONE && std::isfinite(r.level)) {
            FILE* m = r.switched == SWITCH_IN ? f[2] : f[3];
            fprintf(m, "%lld %.2f\n", (long long)r.t, r.level);
            (r.switched == SWITCH_IN ? d->any_in : d->any_out) = true;
        }
        // Consecutive idle reports of a run make one shaded span.
        bool continues = idle_open && i > 0 && s.reports[i - 1].run == r.run;
        if (!r.agc && continues)
            d->idle.back().second = r.t;
        else if (!r.agc)
            d->idle.push_back({WindowStart(s, i), r.t});
        idle_open = !r.agc;
    }
    PlaceEvents(s, &e, s.reports.size(), &fresh, d, f[1]);
    int failed = 0;
    for (int k = 0; k < 4; k++) {
        if (f[k] == nullptr || ferror(f[k]) || fclose(f[k]) != 0) {
            fprintf(stderr, "attnplot: cannot write %s: %s\n", names[k].c_str(), strerror(errno));
            failed = -1;
        }
    }
    return failed;
}

const char* TimeFormat(int64_t span)
{
    if (span < 3600)
        return "%H:%M:%S";
    if (span < 2 * 86400)
        return "%H:%M";
    return "%m-%d %H:%M";
}

void WriteScript(FILE* g, const SERIES& s, const PLOT_OPTIONS& o, const PLOT_DATA& d)
{
    // Plain text everywhere: "maxAmp^2" is no exponent.
    if (o.format == FORMAT_SVG)
        fprintf(g, "set terminal svg size %d,%d noenhanced font \"Sans,10\" background rgb \"white\"\n", o.width,
                o.height);
    else
        fprintf(g, "set terminal pngcairo size %d,%d noenhanced font \"Sans,10\"\n", o.width, o.height);
    // The title holds only digits, dashes, colons and words of ours.
    fprintf(g, "set title \"attnwatch level course %s, %zu reports\"\n", SpanText(d.tmin, d.tmax).c_str(),
            s.reports.size());
    int64_t span = d.tmax - d.tmin;
    double pad = span > 50 ? (double)span * 0.02 : 1.0;
    fprintf(g, "set xrange [%.1f:%.1f]\n", (double)d.tmin - pad, (double)d.tmax + pad);
    fprintf(g, "set format x \"%s\" timedate\n", TimeFormat(span));
    fprintf(g, "set xlabel \"radar time (UTC)\"\n");
    fprintf(g, "set ylabel \"level, AmpQ (dB)\"\n");
    fprintf(g, "set ytics nomirror\nset grid\nset key outside bottom center horizontal maxrows 4\n");
    if (d.any_att) {
        // The attenuation keeps to the lower part of the picture, below the levels.
        double lo = (d.att_min < 0 ? d.att_min : 0) - 1;
        double top = d.att_max > 10 ? d.att_max : 10;
        fprintf(g, "set y2label \"attenuation (dB)\"\nset y2tics\n");
        fprintf(g, "set y2range [%.1f:%.1f]\n", lo, lo + (top - lo) * 2.5);
    }
    int obj = 1;
    for (const auto& span_idle : d.idle)
        fprintf(g,
                "set object %d rect from %lld, graph 0 to %lld, graph 1 behind fc rgb \"#dcdcdc\" fs solid 1.0 "
                "noborder\n",
                obj++, (long long)span_idle.first, (long long)span_idle.second);
    for (int64_t t : d.suspended)
        fprintf(g, "set arrow from %lld, graph 0 to %lld, graph 1 nohead dt 2 lw 2 lc rgb \"#a000a0\" front\n",
                (long long)t, (long long)t);

    fprintf(g, "plot \\\n");
    if (d.any_level)
        fprintf(g, "  '%s' using 1:2 with linespoints pt 7 ps 0.5 lw 2 lc rgb \"#0050c0\" "
                   "title \"level (maxAmp^2 + noise)\", \\\n", LEVELS);
    if (d.any_ampq1)
        fprintf(g, "  '%s' using 1:3 with lines lw 1 lc rgb \"#30a030\" title \"AmpQ channel 1\", \\\n", LEVELS);
    if (d.any_ampq2)
        fprintf(g, "  '%s' using 1:4 with lines lw 1 lc rgb \"#d08000\" title \"AmpQ channel 2\", \\\n", LEVELS);
    fprintf(g, "  83 with lines dt 2 lc rgb \"#c00000\" title \"switch in above 83 dB (at att 0)\", \\\n");
    fprintf(g, "  68 with lines dt 2 lc rgb \"#0000c0\" title \"switch out below 68 dB (at att 10)\"");
    if (d.any_att)
        fprintf(g, ", \\\n  '%s' using 1:2 axes x1y2 with fsteps lw 2 lc rgb \"#404040\" "
                   "title \"attenuation (right axis)\"", ATTN);
    if (d.any_in)
        fprintf(g, ", \\\n  '%s' using 1:2 with points pt 9 ps 2 lc rgb \"#c00000\" "
                   "title \"started switch-in program\"", SWITCH_IN_FILE);
    if (d.any_out)
        fprintf(g, ", \\\n  '%s' using 1:2 with points pt 11 ps 2 lc rgb \"#0000c0\" "
                   "title \"started switch-out program\"", SWITCH_OUT_FILE);
    if (!d.idle.empty())
        fprintf(g, ", \\\n  keyentry with boxes fs solid 1.0 fc rgb \"#dcdcdc\" "
                   "title \"radar idle (no attenuator line)\"");
    if (!d.suspended.empty())
        fprintf(g, ", \\\n  keyentry with lines dt 2 lw 2 lc rgb \"#a000a0\" title \"Transmission suspended\"");
    fprintf(g, "\n");
}

// gnuplot in dir on the script, its standard output into the picture file
// and its input from /dev/null; no shell. Its messages go to our standard
// error. 0 when it ran and exited with 0.
int RunGnuplot(const PLOT_OPTIONS& o, const std::string& dir)
{
    posix_spawn_file_actions_t fa;
    if (posix_spawn_file_actions_init(&fa) != 0)
        return -1;
    std::string picture = dir + "/" + PICTURE;
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, picture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    std::string program = o.gnuplot;
    std::string script = SCRIPT;
    char* argv[] = {&program[0], &script[0], nullptr};
    pid_t pid;
    int err = posix_spawnp(&pid, program.c_str(), &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    if (err != 0) {
        fprintf(stderr, "attnplot: cannot start %s: %s (Debian package gnuplot-nox)\n", program.c_str(),
                strerror(err));
        return -1;
    }
    int status;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return 0;
    if (WIFEXITED(status))
        fprintf(stderr, "attnplot: %s failed with exit status %d\n", program.c_str(), WEXITSTATUS(status));
    else
        fprintf(stderr, "attnplot: %s ended by signal %d\n", program.c_str(), WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    return -1;
}

int CopyFile(const std::string& from, const std::string& to)
{
    int in = open(from.c_str(), O_RDONLY);
    if (in < 0)
        return -1;
    struct stat st;
    if (fstat(in, &st) != 0) {
        close(in);
        return -1;
    }
    if (st.st_size == 0) {
        close(in);
        errno = ENODATA; // gnuplot exited with 0 and drew nothing
        return -1;
    }
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (out < 0) {
        close(in);
        return -1;
    }
    char buf[65536];
    ssize_t n;
    int rc = 0;
    while ((n = read(in, buf, sizeof buf)) != 0) {
        if (n < 0) {
            if (errno == EINTR)
                continue;
            rc = -1;
            break;
        }
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(out, buf + done, (size_t)(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                rc = -1;
                break;
            }
            done += w;
        }
        if (rc != 0)
            break;
    }
    int saved = errno;
    close(in);
    if (close(out) != 0 && rc == 0)
        rc = -1;
    else
        errno = saved;
    return rc;
}

void RemoveFolder(const std::string& dir)
{
    for (const char* name : FILES)
        unlink((dir + "/" + name).c_str());
    rmdir(dir.c_str());
}

} // namespace

int WritePlotFiles(const SERIES& s, const PLOT_OPTIONS& o, const std::string& dir)
{
    PLOT_DATA d = PLOT_DATA();
    if (WriteData(s, dir, &d) != 0)
        return -1;
    std::string name = dir + "/" + SCRIPT;
    FILE* g = fopen(name.c_str(), "w");
    if (g == nullptr) {
        fprintf(stderr, "attnplot: cannot write %s: %s\n", name.c_str(), strerror(errno));
        return -1;
    }
    WriteScript(g, s, o, d);
    if (ferror(g) || fclose(g) != 0) {
        fprintf(stderr, "attnplot: cannot write %s: %s\n", name.c_str(), strerror(errno));
        return -1;
    }
    return 0;
}

int DrawPicture(const SERIES& s, const PLOT_OPTIONS& o, const std::string& output)
{
    const char* tmp = getenv("TMPDIR");
    std::string dir = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/attnplot.XXXXXX";
    // mkdtemp makes the folder with mode 0700: ours alone.
    if (mkdtemp(&dir[0]) == nullptr) {
        fprintf(stderr, "attnplot: cannot make a temporary folder %s: %s\n", dir.c_str(), strerror(errno));
        return -1;
    }
    int rc = WritePlotFiles(s, o, dir);
    if (rc == 0)
        rc = RunGnuplot(o, dir);
    if (rc == 0 && CopyFile(dir + "/" + PICTURE, output) != 0) {
        fprintf(stderr, "attnplot: cannot write %s: %s\n", output.c_str(), strerror(errno));
        rc = -1;
    }
    RemoveFolder(dir);
    return rc;
}
