// Drawing the series with gnuplot: a script and data files in a private
// temporary folder, gnuplot started on them without a shell and within a
// time limit, the picture copied into a new file beside the output and
// renamed into place.
//
// The output path never enters the script: gnuplot writes the picture to
// its standard output, a file in the temporary folder, and attnplot copies
// it. So any path works, and none can reach gnuplot's own syntax (a name
// beginning with "|" would make gnuplot's `set output` start a command).
// The output is replaced whole or not at all: a full disk leaves the old
// picture, and a symbolic link at the output path is refused, never
// followed.
#ifndef ATTNPLOT_PLOT_H
#define ATTNPLOT_PLOT_H

#include <string>

#include "series.h"

enum PICTURE_FORMAT { FORMAT_PNG, FORMAT_SVG };

struct PLOT_OPTIONS {
    PICTURE_FORMAT format;
    int width;           // pixels
    int height;
    std::string gnuplot; // the program, found through PATH unless it holds a '/'
    int timeout_s;       // gnuplot's time limit, seconds
    std::string zone;    // the time zone the report dates were read in, as
                         // the picture names it
};

// The script and its data files, written into dir. Every report drawn:
// levels.dat (time, level, AmpQ1, AmpQ2), attn.dat (time, attenuation),
// with an empty line where a stretch of radar time ends; switch_in.dat,
// switch_out.dat, not_in.dat, not_out.dat (time, level of the mark);
// suspended.dat (time). More reports than the plot's pixel columns:
// bins.dat (a bin's middle, level low, high, mean, AmpQ1 and AmpQ2 mean,
// attenuation mean) and starts.dat (a count bin's start, switch-in and
// switch-out starts), suspended_spans.dat. Both: the shaded spans idle.dat,
// not_taken.dat, silent.dat (first, last time), and thresholds.dat (time,
// in, out at the ends of each run) when the runs' thresholds differ.
// 0, or -1 with a message on standard error.
int WritePlotFiles(const SERIES& s, const PLOT_OPTIONS& o, const std::string& dir);

// Everything: folder, files, gnuplot, the picture at output. 0 when the
// picture is written; -1 with a message on standard error, the output
// untouched.
int DrawPicture(const SERIES& s, const PLOT_OPTIONS& o, const std::string& output);

#endif
