// attnplot: the level course of attnwatch's output as a picture.
//
//   attnplot [--svg | --png] [--size WIDTHxHEIGHT] [--tz ZONE] -o PICTURE [INPUT]
//
// INPUT is attnwatch's output (a file, or standard input when it is absent
// or "-"). Damaged report lines are named on standard error and skipped;
// input without any level report is a failure.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "clock.h"
#include "plot.h"
#include "series.h"
#include "stdfds.h"
#include "version.h"

namespace {

enum { EXIT_USAGE = 2, PIXELS_MIN = 100, PIXELS_MAX = 8000, DEFAULT_WIDTH = 1000, DEFAULT_HEIGHT = 600 };

// gnuplot's time limit (ATTNPLOT_TIMEOUT): a picture of a year of reports
// takes a few seconds; a gnuplot that hangs must not hold a cron job.
enum { TIMEOUT_DEFAULT_S = 60, TIMEOUT_MIN_S = 1, TIMEOUT_MAX_S = 3600 };

const char USAGE[] = "Usage: attnplot [--svg | --png] [--size WIDTHxHEIGHT] [--tz ZONE] -o PICTURE [INPUT]\n";

int Usage(const char* why)
{
    if (why != nullptr)
        fprintf(stderr, "attnplot: %s\n", why);
    fputs(USAGE, stderr);
    return EXIT_USAGE;
}

// "800x450": two whole numbers within the bounds.
bool ParseSize(const char* text, int* w, int* h)
{
    char* end;
    errno = 0;
    long a = strtol(text, &end, 10);
    if (end == text || *end != 'x' || errno != 0)
        return false;
    const char* second = end + 1;
    long b = strtol(second, &end, 10);
    if (end == second || *end != '\0' || errno != 0)
        return false;
    if (a < PIXELS_MIN || a > PIXELS_MAX || b < PIXELS_MIN || b > PIXELS_MAX || text[0] == '+' || text[0] == ' ' ||
        second[0] == '+' || second[0] == ' ')
        return false;
    *w = (int)a;
    *h = (int)b;
    return true;
}

struct ARGS {
    PLOT_OPTIONS plot;
    std::string output;
    std::string input; // empty: standard input
    std::string tz;    // --tz, empty when not given
};

// ATTNPLOT_TIMEOUT: whole seconds within the bounds; unset or empty: the
// default.
bool LoadTimeout(int* seconds)
{
    const char* v = getenv("ATTNPLOT_TIMEOUT");
    *seconds = TIMEOUT_DEFAULT_S;
    if (v == nullptr || v[0] == '\0')
        return true;
    char* end;
    errno = 0;
    long n = strtol(v, &end, 10);
    if (v[0] < '0' || v[0] > '9' || *end != '\0' || errno != 0 || n < TIMEOUT_MIN_S || n > TIMEOUT_MAX_S)
        return false;
    *seconds = (int)n;
    return true;
}

// A zone of the system's time zone files (TZDIR, else /usr/share/zoneinfo),
// or a path to one. The C library would take any other text as UTC
// without a word, and every date would be read wrong.
bool KnownZone(const std::string& zone)
{
    std::string name = zone.size() > 0 && zone[0] == ':' ? zone.substr(1) : zone;
    if (name.empty() || name.find("..") != std::string::npos)
        return false;
    const char* dir = getenv("TZDIR");
    std::string zones = dir != nullptr && dir[0] != '\0' ? dir : "/usr/share/zoneinfo";
    std::string path = name[0] == '/' ? name : zones + "/" + name;
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The report dates are read in --tz, else in our own zone (TZ, else the
// system's); the picture names the zone.
void SetZone(ARGS* a)
{
    if (!a->tz.empty())
        setenv("TZ", a->tz.c_str(), 1);
    tzset();
    const char* tz = getenv("TZ");
    if (tz != nullptr && tz[0] != '\0')
        a->plot.zone = tz;
    else
        a->plot.zone = std::string("the system's zone (") + tzname[0] + ")";
}

int ParseArgs(int argc, char** argv, ARGS* a)
{
    a->plot.format = FORMAT_PNG;
    a->plot.width = DEFAULT_WIDTH;
    a->plot.height = DEFAULT_HEIGHT;
    const char* g = getenv("ATTNPLOT_GNUPLOT");
    a->plot.gnuplot = g != nullptr && g[0] != '\0' ? g : "gnuplot";
    bool have_input = false;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            fputs(USAGE, stdout);
            exit(0);
        } else if (arg == "--version") {
            PrintVersion("attnplot", nullptr);
            exit(0);
        } else if (arg == "--svg") {
            a->plot.format = FORMAT_SVG;
        } else if (arg == "--png") {
            a->plot.format = FORMAT_PNG;
        } else if (arg == "--size" || arg == "-o" || arg == "--tz") {
            if (i + 1 >= argc)
                return Usage((arg + " needs a value").c_str());
            const char* v = argv[++i];
            if (arg == "-o")
                a->output = v;
            else if (arg == "--tz" && !KnownZone(v))
                return Usage(("--tz: no time zone " + std::string(v) + " in the system's zone files").c_str());
            else if (arg == "--tz")
                a->tz = v;
            else if (!ParseSize(v, &a->plot.width, &a->plot.height))
                return Usage("--size takes WIDTHxHEIGHT, each from 100 to 8000 pixels");
        } else if (arg.size() > 1 && arg[0] == '-') {
            return Usage(("unknown option " + arg).c_str());
        } else if (!have_input) {
            a->input = arg == "-" ? "" : arg;
            have_input = true;
        } else {
            return Usage("more than one input");
        }
    }
    if (a->output.empty())
        return Usage("no picture path (-o PICTURE)");
    if (!LoadTimeout(&a->plot.timeout_s)) {
        fprintf(stderr, "attnplot: ATTNPLOT_TIMEOUT takes whole seconds from %d to %d\n", TIMEOUT_MIN_S,
                TIMEOUT_MAX_S);
        return EXIT_USAGE;
    }
    SetZone(a);
    return 0;
}

// The progress of a long read on a terminal: a line on standard error
// from a few seconds on, renewed in place twice a second and ended once
// the input is read. Not on a pipe or in the journal.
const int64_t PROGRESS_AFTER_MS = 3000;
const int64_t PROGRESS_EVERY_MS = 500;

struct PROGRESS_STATE {
    const char* input;
    int64_t start_ms;
    int64_t shown_ms; // 0: not shown yet
    int width;        // of the line shown
    bool terminal;
};
PROGRESS_STATE progress_state;

void ShowProgress(long lines, size_t reports)
{
    PROGRESS_STATE& s = progress_state;
    int64_t now = MonotonicMs();
    if (!s.terminal || now - s.start_ms < PROGRESS_AFTER_MS || (s.shown_ms != 0 && now - s.shown_ms < PROGRESS_EVERY_MS))
        return;
    s.width = fprintf(stderr, "\rattnplot: reading %s: %ld lines, %zu reports", s.input, lines, reports);
    fflush(stderr);
    s.shown_ms = now;
}

void EndProgress(const SERIES& s)
{
    if (progress_state.shown_ms == 0)
        return;
    // Blanks over what is left of the longer line before.
    int n = fprintf(stderr, "\rattnplot: read %s: %zu reports; drawing", progress_state.input, s.reports.size());
    fprintf(stderr, "%*s\n", progress_state.width > n ? progress_state.width - n : 0, "");
}

void ReportDamaged(const SERIES& s, const std::string& name)
{
    for (const DAMAGED& d : s.damaged)
        fprintf(stderr, "attnplot: %s:%ld: damaged report line skipped: %s\n", name.c_str(), d.line, d.what.c_str());
    if (!s.damaged.empty())
        fprintf(stderr, "attnplot: %zu damaged report lines skipped\n", s.damaged.size());
}

} // namespace

int main(int argc, char** argv)
{
    // Before any file is opened: none may take the number of a closed
    // standard descriptor and receive what is meant for it.
    OpenStandardDescriptors();
    ARGS a;
    int rc = ParseArgs(argc, argv, &a);
    if (rc != 0)
        return rc;
    std::string name = a.input.empty() ? "standard input" : a.input;
    FILE* in = a.input.empty() ? stdin : fopen(a.input.c_str(), "r");
    if (in == nullptr) {
        fprintf(stderr, "attnplot: cannot read %s: %s\n", name.c_str(), strerror(errno));
        return 1;
    }
    SERIES s;
    progress_state = PROGRESS_STATE{name.c_str(), MonotonicMs(), 0, 0, isatty(2) == 1};
    int read_rc = ReadSeries(in, &s, ShowProgress);
    int saved = errno;
    EndProgress(s);
    if (in != stdin)
        fclose(in);
    if (read_rc != 0) {
        fprintf(stderr, "attnplot: cannot read %s: %s\n", name.c_str(), strerror(saved));
        return 1;
    }
    ReportDamaged(s, name);
    if (s.reports.empty()) {
        fprintf(stderr, "attnplot: no level report in %s: nothing to draw\n", name.c_str());
        return 1;
    }
    if (DrawPicture(s, a.plot, a.output) != 0)
        return 1;
    return 0;
}
