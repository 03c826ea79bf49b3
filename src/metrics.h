// The client's state for Prometheus: a file in the text exposition format,
// named by ATTNWATCH_METRICS_FILE, that the node exporter's textfile
// collector serves. Unset or empty: no file.
//
// The file is written whole at the events that change what it says
// (registration, a level report, a parameter block, a suspension, an
// attenuator program start, a switch that did not take, the end of the run):
// a temporary file in the same folder, renamed over the old one, so that a
// reader never sees half a file. A write that fails is said once on standard
// error and again only after a write has succeeded in between; it never
// changes the run. Counters count from the start of the run.
#ifndef METRICS_H
#define METRICS_H

#include <cstdint>
#include <string>

#include "cmdline.h"
#include "runcounts.h"

enum { METRICS_PORT_MAX = 15 };

// What the file says besides the run's counters (RunCounts), which it
// reads as they are. NaN stands for a value not known (yet).
struct METRICS {
    bool started;             // a run has begun and not yet ended
    double start_time;        // wall clock at the start of the run, Unix s
    char host[HOST_MAX + 1];
    char port[METRICS_PORT_MAX + 1];
    bool registered;
    bool suspended;
    bool transmitting;        // the latest report saw the radar transmit
    double level_db;          // that report's level; NaN while idle
    double attenuation_db;    // of the latest parameter block
    double level_in_db;       // the thresholds the reports compare with
    double level_out_db;
    double last_frame_tm;     // radar time of the latest frame, Unix s
    uint64_t frames;
    uint64_t reports;
};

// A new run's state: nothing known, nothing counted, no run started.
void MetricsReset();
// The events, in the order of a run. Each updates the state; those that the
// file header names also write the file.
// path: the metrics file (ATTNWATCH_METRICS_FILE); null or empty: none.
void MetricsRunStarted(const char* host, int port, const char* path);
void MetricsThresholds(float in_db, float out_db);
void MetricsRegistered();
void MetricsParameterBlock(int att_db);
void MetricsFrame(int32_t tm);
void MetricsReport(bool transmitting, float level_db);
// After the switch watch has counted the start, before the program runs.
void MetricsSwitchProgramStarting();
// After the switch watch has counted a program that could not be started.
void MetricsSwitchProgramNotStarted();
// After the switch watch has said that a switch did not take.
void MetricsSwitchNotTaken();
void MetricsSuspended();
// Does nothing unless a run has started: a usage error writes no file.
void MetricsRunEnded();

// The text of the file for the state m and the counters c (written_at: the
// wall clock of the write).
std::string FormatMetrics(const METRICS& m, const RUN_COUNTS& c, double written_at);
// A label value as the exposition format escapes it: backslash, double quote
// and newline; and valid UTF-8, as the format requires: each byte that is
// not part of a well-formed sequence becomes U+FFFD.
std::string EscapeLabelValue(const char* value);

#endif
