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

static const char usage_text[] =
    "Usage: radarsim [options] <port> <host>\n"
    "  <port> -1 serves a local socket whose path (at most 13 characters) is <host>;\n"
    "  otherwise a TCP port, bound on the address <host>.\n"
    "Options:\n"
    "  --htotal N          heights per channel, 1 to 512 (100)\n"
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
    "                      byte that is sent (RADARSIM_TIME_LIMIT; 10)\n"
    "  --keepalive I,N,C   with --relay over TCP: keepalive of the server connection,\n"
    "                      idle and interval seconds and probe count\n"
    "                      (RADARSIM_KEEPALIVE; 60,10,6)\n"
    "  --version           print the version\n"
    "  --help              this text\n";

// The options are long options only, so that the port -1 reads as the
// number it is and not as an option.
enum OPTION_ID {
    OPT_HTOTAL,
    OPT_DUAL,
    OPT_DWELL,
    OPT_FRAMES,
    OPT_DURATION,
    OPT_SPEED,
    OPT_FAST,
    OPT_COURSE,
    OPT_SUSPEND,
    OPT_ONCE,
    OPT_NAME,
    OPT_PASS,
    OPT_CONTROL,
    OPT_CONTROL_GROUP,
    OPT_LOGDIR,
    OPT_RELAY,
    OPT_RECORD,
    OPT_REPLAY,
    OPT_LOOP,
    OPT_TIMELIMIT,
    OPT_KEEPALIVE,
    OPT_VERSION,
    OPT_HELP
};

struct OPTION_DEF {
    const char* name;
    int has_arg; // values that follow: 0, 1 or 2
    OPTION_ID id;
};

static const OPTION_DEF option_defs[] = {
    {"htotal", 1, OPT_HTOTAL},       {"dual", 0, OPT_DUAL},
    {"dwell-us", 1, OPT_DWELL},      {"frames", 1, OPT_FRAMES},
    {"duration", 1, OPT_DURATION},   {"speed", 1, OPT_SPEED},
    {"fast", 0, OPT_FAST},           {"level-course", 1, OPT_COURSE},
    {"suspend-after", 1, OPT_SUSPEND}, {"once", 0, OPT_ONCE},
    {"name", 1, OPT_NAME},           {"pass", 1, OPT_PASS},
    {"control", 1, OPT_CONTROL},     {"control-group", 1, OPT_CONTROL_GROUP},
    {"log-dir", 1, OPT_LOGDIR},
    {"relay", 2, OPT_RELAY},         {"record", 1, OPT_RECORD},
    {"replay", 1, OPT_REPLAY},       {"loop", 0, OPT_LOOP},
    {"time-limit", 1, OPT_TIMELIMIT}, {"keepalive", 1, OPT_KEEPALIVE},
    {"version", 0, OPT_VERSION},     {"help", 0, OPT_HELP}};

static const OPTION_DEF* FindOption(const char* name, size_t len)
{
    for (const OPTION_DEF& d : option_defs)
        if (strlen(d.name) == len && strncmp(d.name, name, len) == 0)
            return &d;
    return nullptr;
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

int ParseOptions(int argc, char** argv, SIM_OPTIONS* opt)
{
    SetDefaults(opt);
    const char* limit = EnvOr("RADARSIM_TIME_LIMIT", nullptr);
    long v = 0;
    if (limit != nullptr) {
        if (ParseLong(limit, 1, 3600, &v) != 0)
            return Bad("RADARSIM_TIME_LIMIT", limit);
        opt->time_limit_s = v;
    }
    const char* group = EnvOr("RADARSIM_CONTROL_GROUP", nullptr);
    if (group != nullptr && ParseGroup(group, &opt->control_gid) != 0)
        return Bad("RADARSIM_CONTROL_GROUP (no such group)", group);
    const char* keepalive = EnvOr("RADARSIM_KEEPALIVE", nullptr);
    if (keepalive != nullptr && ParseKeepalive(keepalive, &opt->keepalive) != 0)
        return Bad("RADARSIM_KEEPALIVE", keepalive);
    double duration = 600.0;
    int frames_given = 0;
    const char* rest = nullptr;

    const char* positional[2];
    int npos = 0;
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        if (strcmp(arg, "--") == 0)
            continue;
        if (strncmp(arg, "--", 2) != 0) {
            if (npos == 2) {
                fputs(usage_text, stderr);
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
            fputs(usage_text, stderr);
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
        switch (d->id) {
        case OPT_HTOTAL:
            if (ParseLong(value, 1, CLIENT_MAX_HEIGHTS, &v) != 0)
                return Bad("--htotal", value);
            opt->htotal = (int)v;
            break;
        case OPT_DUAL:
            opt->dual = 1;
            break;
        case OPT_DWELL:
            // DTime travels as a 32-bit word; 1000 s is far above any radar.
            if (ParseLong(value, 1, 1000000000L, &v) != 0)
                return Bad("--dwell-us", value);
            opt->dwell_us = v;
            break;
        case OPT_FRAMES:
            if (ParseLong(value, 0, 2000000000L, &v) != 0)
                return Bad("--frames", value);
            opt->frames = v;
            frames_given = 1;
            break;
        case OPT_DURATION:
            if (ParsePositive(value, &duration, &rest) != 0 || *rest != '\0')
                return Bad("--duration", value);
            frames_given = 0;
            break;
        case OPT_SPEED:
            if (ParsePositive(value, &opt->speed, &rest) != 0 || *rest != '\0')
                return Bad("--speed", value);
            break;
        case OPT_FAST:
            opt->fast = 1;
            break;
        case OPT_COURSE:
            if (ParseCourse(value, &opt->course) != 0)
                return Bad("--level-course", value);
            break;
        case OPT_SUSPEND:
            if (ParseLong(value, 0, 2000000000L, &v) != 0)
                return Bad("--suspend-after", value);
            opt->suspend_after = v;
            break;
        case OPT_ONCE:
            opt->once = 1;
            break;
        case OPT_NAME:
            opt->name = value;
            break;
        case OPT_PASS:
            opt->pass = value;
            break;
        case OPT_CONTROL:
            opt->control = value;
            break;
        case OPT_CONTROL_GROUP:
            if (ParseGroup(value, &opt->control_gid) != 0)
                return Bad("--control-group (no such group)", value);
            break;
        case OPT_LOGDIR:
            if (value[0] == '\0')
                return Bad("--log-dir", "an empty folder name");
            opt->log_dir = value;
            break;
        case OPT_RELAY:
            if (ParseLong(value, -1, 65535, &v) != 0)
                return Bad("--relay port", value);
            opt->relay_port = (int)v;
            opt->relay_host = value2;
            break;
        case OPT_RECORD:
            opt->record = value;
            break;
        case OPT_REPLAY:
            opt->replay = value;
            break;
        case OPT_LOOP:
            opt->loop = 1;
            break;
        case OPT_TIMELIMIT:
            if (ParseLong(value, 1, 3600, &v) != 0)
                return Bad("--time-limit", value);
            opt->time_limit_s = v;
            break;
        case OPT_KEEPALIVE:
            if (ParseKeepalive(value, &opt->keepalive) != 0)
                return Bad("--keepalive", value);
            break;
        case OPT_VERSION:
            PrintVersion("radarsim", "simulated radar data server");
            return 1;
        case OPT_HELP:
            fputs(usage_text, stdout);
            return 1;
        }
    }
    if (npos != 2) {
        fputs(usage_text, stderr);
        return -1;
    }
    if (ParseLong(positional[0], -1, 65535, &v) != 0)
        return Bad("port", positional[0]);
    opt->port = (int)v;
    opt->host = positional[1];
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
    if (!frames_given) {
        double n = duration * 1e6 / (double)opt->dwell_us;
        if (n > 2e9)
            return Bad("--duration", "too many frames");
        opt->frames = (long)n;
    }
    return 0;
}
