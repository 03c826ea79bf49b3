// Reading the output of attnwatch into the series that attnplot draws.
//
// The input is what attnwatch printed, as a file, a pipe, or the journal's
// `journalctl -o cat` form (the same lines, standard error mixed in) or its
// default short form (each line behind a date, the host and
// "attnwatch[pid]: "). Of every level report it takes the time line, the
// values line and, while the radar transmitted, the attenuator line; of
// every parameter block the "Attn: " line; the suspensions; and
// attnwatch's own lines (those that begin "attnwatch: ") on its attenuator
// programs, the server's silences and the end of a run. Every other line,
// and the server's answer that attnwatch echoes, is skipped.
#ifndef ATTNPLOT_SERIES_H
#define ATTNPLOT_SERIES_H

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "attnoutput.h"

enum { SWITCH_NONE = 0, SWITCH_IN = 1, SWITCH_OUT = -1 };

// attnwatch's default thresholds (attnoutput.h) are taken for a run that
// names none: earlier versions of attnwatch had these alone; a run that
// prints start lines names its own.

// The bounds of what attnwatch can print. Its dB figures are decibels of
// single-precision values (within about 460 dB either way), the search's
// start of -1000 and the floor of -250, and sums of two of them; its
// attenuations are those of the server's parameter blocks, a few steps of
// 10 dB. A figure beyond these (nan, inf, a 20-digit number) came from
// elsewhere: its line is damaged, and no such value reaches gnuplot.
const double DB_PLAUSIBLE = 2000.0;
const int ATT_PLAUSIBLE = 100;

// One level report. A year of reports at aveT 10 s is 3 million of these:
// the structure holds what the picture needs, no more.
struct REPORT {
    int64_t t;        // radar time of the window's last frame, Unix seconds
    long line;        // line number of its time line, from 1
    double level;     // maxAmp^2 + noise, compared with the thresholds
    double amp_q[2];  // best echo quality per channel (AmpQ), dB
    float max_amp2;   // the attenuator line's maxAmp^2 term (two decimals
                      // within the plausible range print exactly from a float)
    float switch_level; // the level the program was started at
    int run;          // which run of attnwatch printed it, from 0
    int stretch;      // which stretch of radar time, from 0: a new one at
                      // each run and wherever radar time went back (a
                      // replay's next pass)
    int att;          // attenuation in force: att= of the attenuator line,
                      // else Attn: of the latest parameter block
    int8_t channels;  // 1, or 2 in dual polarisation
    int8_t switched;  // SWITCH_IN or SWITCH_OUT when it started a program
    int8_t not_taken; // SWITCH_IN or SWITCH_OUT: attnwatch said after this
                      // report that the switch had not taken
    bool agc;         // the attenuator line was printed: the radar transmitted
    bool att_known;   // false before any parameter block of an idle run
};

enum EVENT_KIND { EVENT_ATTN, EVENT_SUSPENDED, EVENT_START };

// Something between reports: a parameter block's attenuation, a suspension,
// the banner of a new run. None carries a radar time of its own; reports
// tells how many reports came before it.
struct EVENT {
    EVENT_KIND kind;
    long line;
    int attn;       // EVENT_ATTN: the attenuation announced
    size_t reports; // reports before it
};

struct DAMAGED {
    long line;
    std::string what;
};

// Longer lines are damaged: the reader keeps no more of a line than this,
// whatever the input holds. attnwatch's longest lines (a switch program's
// path in its start line) stay far below it.
const size_t LINE_BYTES_MAX = 65536;

// The thresholds of one run, dB: those its start lines name (attnwatch's
// settings), else attnwatch's defaults.
struct THRESHOLDS {
    double in = LEVEL_IN_DEFAULT_DB;
    double out = LEVEL_OUT_DEFAULT_DB;
};

enum SPAN_KIND { SPAN_NOT_TAKEN_IN, SPAN_NOT_TAKEN_OUT, SPAN_SILENT };

// A stretch of radar time the picture shades: a switch that did not take,
// from the report whose program began the episode to the last report
// before the attenuation changed (or the run ended); a server that sent no
// frame while the connection lived, from the report before attnwatch said
// so to the first report after the frames came again.
struct SPAN {
    SPAN_KIND kind;
    int64_t first, last;
};

struct SERIES {
    // A deque: a year of reports grows without a copy of them all.
    std::deque<REPORT> reports;
    int runs;         // runs of attnwatch with a report
    int stretches;    // stretches of radar time; more than the runs when
                      // radar time went back (a replay's passes)
    std::vector<EVENT> events;
    std::vector<DAMAGED> damaged;
    std::vector<THRESHOLDS> thresholds; // per run, from 0
    std::vector<SPAN> spans;
    // The thresholds of the latest start line of each direction, else
    // attnwatch's defaults.
    double level_in = LEVEL_IN_DEFAULT_DB;
    double level_out = LEVEL_OUT_DEFAULT_DB;
};

// The thresholds of a run (attnwatch's defaults for a run past the table).
THRESHOLDS RunThresholds(const SERIES& s, int run);

// Line by line: feed every line (without its newline) in order, then end.
// A line longer than LINE_BYTES_MAX is fed as ParseLongLine instead (or
// through ParseLine, which then takes it as one).
struct PARSER;
PARSER* NewParser(SERIES* out);
void ParseLine(PARSER* p, const std::string& line);
void ParseLongLine(PARSER* p);
void EndParse(PARSER* p); // also frees p

// Told every PROGRESS_LINES lines of the input how many have been read.
typedef void (*PROGRESS)(long lines, size_t reports);
const long PROGRESS_LINES = 65536;

// The whole stream; 0, or -1 when it could not be read (errno says why).
int ReadSeries(FILE* in, SERIES* out, PROGRESS progress = nullptr);
// The same on a text in memory.
void ParseText(const std::string& text, SERIES* out);

#endif
