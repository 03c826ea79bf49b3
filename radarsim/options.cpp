// Command line and environment of radarsim.
#include <grp.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "envvar.h"
#include "protocol.h"
#include "radarsim.h"
#include "sock.h"
#include "version.h"

// The bounds and defaults in it come from where they are defined.
static const char usage_format[] =
    "Usage: radarsim [options] <port> <host>\n"
    "  <port> -1 serves a local socket whose path (at most 13 characters) is <host>;\n"
    "  otherwise a TCP port, bound on the address <host>.\n"
    "Options:\n"
    "  --htotal N          heights per channel, 1 to %d (100)\n"
    "  --dual              two receiver channels\n"
    "  --dwell-us N        dwell time per frame in microseconds (1000000)\n"
    "  --frames N          frames per client (default: --duration 600)\n"
    "  --duration S        radar seconds per client\n"
    "  --speed F           speed-up over real time (1)\n"
    "  --fast              send frames as fast as the socket takes them\n"
    "  --level-course C    LOW,HIGH,PERIOD triangle in dB and seconds, or one\n"
    "                      constant LEVEL (70,90,600)\n"
    "  --suspend-after N   suspend and re-initialise after every N frames\n"
    "  --once              exit after the first client\n"
    "  --name S, --pass S  registration accepted (RADARSIM_NAME, RADARSIM_PASS; atten)\n"
    "  --control PATH      attenuator control socket (RADARSIM_CONTROL)\n"
    "  --control-group G   give the control socket the group G, name or number\n"
    "                      (RADARSIM_CONTROL_GROUP; radarsim's own group)\n"
    "  --log-dir DIR       write the channel logs into DIR (RADARSIM_LOG_DIR;\n"
    "                      " RADARSIM_LOG_DIR_DEFAULT " in the working folder, made when missing)\n"
    "  --relay PORT HOST   pass each client through to the server at PORT HOST\n"
    "                      (-1 and a path for a local socket)\n"
    "  --record FILE       with --relay: record what the server sends into FILE (new)\n"
    "  --replay FILE       serve the recording FILE to each client that registers\n"
    "  --loop              with --replay: start again at the end of the recording\n"
    "  --time-limit S      seconds a client may take to register, or to take a\n"
    "                      byte that is sent (RADARSIM_TIME_LIMIT; %d)\n"
    "  --keepalive I,N,C   with --relay over TCP: keepalive of the server connection,\n"
    "                      idle and interval seconds and probe count\n"
    "                      (RADARSIM_KEEPALIVE; %d,%d,%d)\n"
    "  --version           print the version\n"
    "  --help              this text\n";

static void PrintUsage(FILE* to)
{
    fprintf(to, usage_format, (int)CLIENT_MAX_HEIGHTS, (int)CLIENT_TIME_LIMIT_S, KEEPALIVE_DEFAULT.idle,
            KEEPALIVE_DEFAULT.interval, KEEPALIVE_DEFAULT.count);
}

// A whole decimal number within [lo, hi]; 0 on success.
static int ParseLong(const char* text, long lo, long hi, long* out)
{
    char* end = nullptr;
    errno = 0;
    long v = strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi)
        return -1;
    *out = v;
    return 0;
}

// A finite number above 0 and at most 1e9; *rest gets what follows it.
static int ParsePositive(const char* text, double* out, const char** rest)
{
    char* end = nullptr;
    errno = 0;
    double v = strtod(text, &end);
    if (errno != 0 || end == text || !(v > 0.0) || v > 1e9)
        return -1;
    *out = v;
    *rest = end;
    return 0;
}

// "LOW,HIGH,PERIOD" or a single "LEVEL".
static int ParseCourse(const char* text, LEVEL_COURSE* c)
{
    const char* rest = nullptr;
    if (ParsePositive(text, &c->low, &rest) != 0)
        return -1;
    if (*rest == '\0') {
        c->high = c->low;
        c->period = 1.0;
        return 0;
    }
    if (*rest != ',' || ParsePositive(rest + 1, &c->high, &rest) != 0)
        return -1;
    if (*rest != ',' || ParsePositive(rest + 1, &c->period, &rest) != 0 || *rest != '\0')
        return -1;
    return 0;
}

// The registration texts must fit the record fields with their NUL.
static int CheckText(const char* what, const char* text, size_t max)
{
    if (strlen(text) > max) {
        fprintf(stderr, "radarsim: %s longer than %zu characters\n", what, max);
        return -1;
    }
    return 0;
}

// A group by its name or its number; 0 on success.
static int ParseGroup(const char* text, long* gid)
{
    struct group gr;
    struct group* found = nullptr;
    char buf[4096];
    if (getgrnam_r(text, &gr, buf, sizeof buf, &found) == 0 && found != nullptr) {
        *gid = (long)found->gr_gid;
        return 0;
    }
    return ParseLong(text, 0, 2147483646L, gid);
}

static void SetDefaults(SIM_OPTIONS* opt)
{
    memset(opt, 0, sizeof *opt);
    opt->htotal = 100;
    opt->dwell_us = 1000000;
    opt->speed = 1.0;
    opt->course.low = 70.0;
    opt->course.high = 90.0;
    opt->course.period = 600.0;
    opt->name = EnvOr("RADARSIM_NAME", "atten");
    opt->pass = EnvOr("RADARSIM_PASS", "atten");
    opt->log_dir = EnvOr("RADARSIM_LOG_DIR", RADARSIM_LOG_DIR_DEFAULT);
    opt->time_limit_s = CLIENT_TIME_LIMIT_S;
    opt->keepalive = KEEPALIVE_DEFAULT;
    opt->control_gid = -1;
}

static int Bad(const char* what, const char* text)
{
    fprintf(stderr, "radarsim: invalid %s: %s\n", what, text);
    return -1;
}

// The relay and the replay stand in for the simulation; their options go
// with them only.
static int CheckModes(const SIM_OPTIONS* opt)
{
    if (opt->relay_host != nullptr && opt->replay != nullptr)
        return Bad("options", "--relay and --replay exclude each other");
    if (opt->record != nullptr && opt->relay_host == nullptr)
        return Bad("options", "--record needs --relay");
    if (opt->loop && opt->replay == nullptr)
        return Bad("options", "--loop needs --replay");
    if (opt->relay_host != nullptr && opt->relay_port == -1 &&
        strlen(opt->relay_host) > (size_t)SOCK_PATH_MAX)
        return Bad("--relay socket path (at most 13 characters)", opt->relay_host);
    if (opt->record != nullptr && opt->record[0] == '\0')
        return Bad("--record", "an empty file name");
    if (opt->control != nullptr && opt->relay_host != nullptr)
        return Bad("options", "--control does not go with --relay: the real server has the attenuator");
    return 0;
}

// What the options set beyond *opt: --frames and --duration, whichever
// comes last, give the frames per client.
struct PARSE {
    SIM_OPTIONS* opt;
    double duration;  // radar seconds per client
    int frames_given; // --frames came after any --duration
};

// A whole number within [lo, hi] for the option what; 0, or -1 after the
// line.
static int LongIn(const char* value, long lo, long hi, const char* what, long* out)
{
    return ParseLong(value, lo, hi, out) == 0 ? 0 : Bad(what, value);
}

// A number above 0 and at most 1e9, nothing after it; 0, or -1 after the
// line.
static int PositiveIn(const char* value, const char* what, double* out)
{
    const char* rest = nullptr;
    return ParsePositive(value, out, &rest) == 0 && *rest == '\0' ? 0 : Bad(what, value);
}

// An option without a value that turns on what it names.
template <int SIM_OPTIONS::*FLAG>
int OptFlag(PARSE* p, const char*, const char*)
{
    p->opt->*FLAG = 1;
    return 0;
}

// An option whose text is taken as it is.
template <const char* SIM_OPTIONS::*TEXT>
int OptText(PARSE* p, const char* value, const char*)
{
    p->opt->*TEXT = value;
    return 0;
}

static int OptHtotal(PARSE* p, const char* value, const char*)
{
    long v;
    if (LongIn(value, 1, CLIENT_MAX_HEIGHTS, "--htotal", &v) != 0)
        return -1;
    p->opt->htotal = (int)v;
    return 0;
}

// DTime travels as a 32-bit word; 1000 s is far above any radar.
static int OptDwell(PARSE* p, const char* value, const char*)
{
    return LongIn(value, 1, 1000000000L, "--dwell-us", &p->opt->dwell_us);
}

static int OptFrames(PARSE* p, const char* value, const char*)
{
    if (LongIn(value, 0, 2000000000L, "--frames", &p->opt->frames) != 0)
        return -1;
    p->frames_given = 1;
    return 0;
}

static int OptDuration(PARSE* p, const char* value, const char*)
{
    if (PositiveIn(value, "--duration", &p->duration) != 0)
        return -1;
    p->frames_given = 0;
    return 0;
}

static int OptSpeed(PARSE* p, const char* value, const char*)
{
    return PositiveIn(value, "--speed", &p->opt->speed);
}

static int OptCourse(PARSE* p, const char* value, const char*)
{
    return ParseCourse(value, &p->opt->course) == 0 ? 0 : Bad("--level-course", value);
}

static int OptSuspend(PARSE* p, const char* value, const char*)
{
    return LongIn(value, 0, 2000000000L, "--suspend-after", &p->opt->suspend_after);
}

static int OptControlGroup(PARSE* p, const char* value, const char*)
{
    return ParseGroup(value, &p->opt->control_gid) == 0 ? 0 : Bad("--control-group (no such group)", value);
}

static int OptLogDir(PARSE* p, const char* value, const char*)
{
    if (value[0] == '\0')
        return Bad("--log-dir", "an empty folder name");
    p->opt->log_dir = value;
    return 0;
}

static int OptRelay(PARSE* p, const char* port, const char* host)
{
    long v;
    if (LongIn(port, -1, 65535, "--relay port", &v) != 0)
        return -1;
    p->opt->relay_port = (int)v;
    p->opt->relay_host = host;
    return 0;
}

static int OptTimeLimit(PARSE* p, const char* value, const char*)
{
    return LongIn(value, 1, 3600, "--time-limit", &p->opt->time_limit_s);
}

static int OptKeepalive(PARSE* p, const char* value, const char*)
{
    return ParseKeepalive(value, &p->opt->keepalive) == 0 ? 0 : Bad("--keepalive", value);
}

// Help and the version end the parse with 1: nothing is to run.
static int OptVersion(PARSE*, const char*, const char*)
{
    PrintVersion("radarsim", "simulated radar data server");
    return 1;
}

static int OptHelp(PARSE*, const char*, const char*)
{
    PrintUsage(stdout);
    return 1;
}

// The options are long options only, so that the port -1 reads as the
// number it is and not as an option. Each sets what it names: 0, -1 after
// the line that says what was wrong, or 1 to end the parse.
struct OPTION_DEF {
    const char* name;
    int has_arg; // values that follow: 0, 1 or 2
    int (*apply)(PARSE* p, const char* value, const char* value2);
};

static const OPTION_DEF option_defs[] = {
    {"htotal", 1, OptHtotal},
    {"dual", 0, OptFlag<&SIM_OPTIONS::dual>},
    {"dwell-us", 1, OptDwell},
    {"frames", 1, OptFrames},
    {"duration", 1, OptDuration},
    {"speed", 1, OptSpeed},
    {"fast", 0, OptFlag<&SIM_OPTIONS::fast>},
    {"level-course", 1, OptCourse},
    {"suspend-after", 1, OptSuspend},
    {"once", 0, OptFlag<&SIM_OPTIONS::once>},
    {"name", 1, OptText<&SIM_OPTIONS::name>},
    {"pass", 1, OptText<&SIM_OPTIONS::pass>},
    {"control", 1, OptText<&SIM_OPTIONS::control>},
    {"control-group", 1, OptControlGroup},
    {"log-dir", 1, OptLogDir},
    {"relay", 2, OptRelay},
    {"record", 1, OptText<&SIM_OPTIONS::record>},
    {"replay", 1, OptText<&SIM_OPTIONS::replay>},
    {"loop", 0, OptFlag<&SIM_OPTIONS::loop>},
    {"time-limit", 1, OptTimeLimit},
    {"keepalive", 1, OptKeepalive},
    {"version", 0, OptVersion},
    {"help", 0, OptHelp},
};

static const OPTION_DEF* FindOption(const char* name, size_t len)
{
    for (const OPTION_DEF& d : option_defs)
        if (strlen(d.name) == len && strncmp(d.name, name, len) == 0)
            return &d;
    return nullptr;
}

// The settings of the environment that options can override; 0, or -1
// after the line.
static int ReadEnvironment(SIM_OPTIONS* opt)
{
    const char* limit = EnvOr("RADARSIM_TIME_LIMIT", nullptr);
    if (limit != nullptr && ParseLong(limit, 1, 3600, &opt->time_limit_s) != 0)
        return Bad("RADARSIM_TIME_LIMIT", limit);
    const char* group = EnvOr("RADARSIM_CONTROL_GROUP", nullptr);
    if (group != nullptr && ParseGroup(group, &opt->control_gid) != 0)
        return Bad("RADARSIM_CONTROL_GROUP (no such group)", group);
    const char* keepalive = EnvOr("RADARSIM_KEEPALIVE", nullptr);
    if (keepalive != nullptr && ParseKeepalive(keepalive, &opt->keepalive) != 0)
        return Bad("RADARSIM_KEEPALIVE", keepalive);
    return 0;
}

// What is checked once every option is read: the port and host, the modes,
// the control socket, the registration texts and the frames per client.
static int CompleteOptions(const PARSE* st, const char* port, const char* host)
{
    SIM_OPTIONS* opt = st->opt;
    long v = 0;
    if (ParseLong(port, -1, 65535, &v) != 0)
        return Bad("port", port);
    opt->port = (int)v;
    opt->host = host;
    if (opt->port == -1 && strlen(opt->host) > (size_t)SOCK_PATH_MAX)
        return Bad("socket path (at most 13 characters)", opt->host);
    if (CheckModes(opt) != 0)
        return -1;
    // The control socket of the simulation: a relay binds none, whatever
    // the environment says, as the switch programs then belong to the
    // real server's station.
    if (opt->control == nullptr && opt->relay_host == nullptr)
        opt->control = EnvOr("RADARSIM_CONTROL", nullptr);
    if (opt->control != nullptr && strlen(opt->control) > (size_t)SOCK_PATH_MAX)
        return Bad("control path (at most 13 characters)", opt->control);
    if (CheckText("name", opt->name, REGISTER_NAME_MAX) != 0 ||
        CheckText("password", opt->pass, REGISTER_PASS_MAX) != 0)
        return -1;
    if (!st->frames_given) {
        double n = st->duration * 1e6 / (double)opt->dwell_us;
        if (n > 2e9)
            return Bad("--duration", "too many frames");
        opt->frames = (long)n;
    }
    return 0;
}

int ParseOptions(int argc, char** argv, SIM_OPTIONS* opt)
{
    SetDefaults(opt);
    if (ReadEnvironment(opt) != 0)
        return -1;
    PARSE st = {opt, 600.0, 0};
    const char* positional[2];
    int npos = 0;
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        if (strcmp(arg, "--") == 0)
            continue;
        if (strncmp(arg, "--", 2) != 0) {
            if (npos == 2) {
                PrintUsage(stderr);
                return -1;
            }
            positional[npos++] = arg;
            continue;
        }
        const char* eq = strchr(arg + 2, '=');
        size_t len = eq != nullptr ? (size_t)(eq - arg - 2) : strlen(arg + 2);
        const OPTION_DEF* d = FindOption(arg + 2, len);
        if (d == nullptr || (d->has_arg != 1 && eq != nullptr) ||
            (d->has_arg > 0 && eq == nullptr && i + d->has_arg >= argc)) {
            fprintf(stderr, "radarsim: unknown option or missing value: %s\n", arg);
            PrintUsage(stderr);
            return -1;
        }
        const char* value = nullptr;
        const char* value2 = nullptr;
        if (d->has_arg == 1)
            value = eq != nullptr ? eq + 1 : argv[++i];
        if (d->has_arg == 2) {
            value = argv[++i];
            value2 = argv[++i];
        }
        int rc = d->apply(&st, value, value2);
        if (rc != 0)
            return rc;
    }
    if (npos != 2) {
        PrintUsage(stderr);
        return -1;
    }
    return CompleteOptions(&st, positional[0], positional[1]);
}
