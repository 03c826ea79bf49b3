// What attnwatch prints that attnplot reads back: the texts of attnwatch's
// own lines that attnplot follows (each behind the tag "attnwatch: "), and
// the attenuator's default thresholds. The client prints with these
// formats and attnplot matches the same pieces, so that a line reworded in
// the client cannot leave the picture reader behind. The texts are macros
// so that each format stays a literal the compiler checks against its
// arguments.
#ifndef ATTNOUTPUT_H
#define ATTNOUTPUT_H

// The tag of attnwatch's own lines.
#define OPLINE_TAG "attnwatch: "

// Before an attenuator program starts: "starting switch-<in|out> program
// <path>: level <L> dB <above|below> <T> dB at attenuation <a> dB".
#define OPLINE_SWITCH_START "starting switch-"
#define OPLINE_PROGRAM " program "
#define OPLINE_LEVEL ": level "
#define OPLINE_AT_ATTENUATION " dB at attenuation "
#define OPLINE_SWITCH_START_FMT                                                                                        \
    OPLINE_SWITCH_START "%s" OPLINE_PROGRAM "%s" OPLINE_LEVEL "%.2f dB %s %.2f" OPLINE_AT_ATTENUATION "%d dB"

// The common part of the lines on a switch that did or did not take:
// "<a> dB after the switch-<in|out> program ran <n> times".
#define OPLINE_AFTER_SWITCH " dB after the switch-"
#define OPLINE_PROGRAM_RAN " program ran "
#define OPLINE_TIMES " times"
#define OPLINE_AFTER_PROGRAM_FMT "%d" OPLINE_AFTER_SWITCH "%s" OPLINE_PROGRAM_RAN "%d" OPLINE_TIMES
#define OPLINE_CHECK_WIRING "; check the switch and its wiring"

// The switch has not taken within the wait; it took after all; the run
// ended before it took.
#define OPLINE_ATT_STILL "attenuator still "
#define OPLINE_ATT_STILL_FMT OPLINE_ATT_STILL OPLINE_AFTER_PROGRAM_FMT OPLINE_CHECK_WIRING
#define OPLINE_ATT_NOW "attenuator now "
#define OPLINE_ATT_NOW_FMT OPLINE_ATT_NOW OPLINE_AFTER_PROGRAM_FMT
#define OPLINE_RUN_ENDED "run ended"
#define OPLINE_RUN_ENDED_FMT OPLINE_RUN_ENDED ": %s"
#define OPLINE_ENDED_STILL OPLINE_RUN_ENDED " with the attenuator still "
#define OPLINE_ENDED_STILL_FMT OPLINE_ENDED_STILL OPLINE_AFTER_PROGRAM_FMT

// The server's silence and its end.
#define OPLINE_SILENCE "no frame from the server for "
#define OPLINE_SILENCE_OPEN " s; the connection is still open"
#define OPLINE_SILENCE_FMT OPLINE_SILENCE "%s" OPLINE_SILENCE_OPEN
#define OPLINE_FRAMES_AGAIN "frames again after "
#define OPLINE_WITHOUT " s without"
#define OPLINE_FRAMES_AGAIN_FMT OPLINE_FRAMES_AGAIN "%ld" OPLINE_WITHOUT

// The attenuator's default thresholds, dB, as the defaults of
// ATTNWATCH_LEVEL_IN and ATTNWATCH_LEVEL_OUT are written: at attenuation 0
// a level above the first starts the switch-in program, at 10 a level
// below the second the switch-out program. attnplot takes them for output
// that names no thresholds of its own.
inline constexpr char LEVEL_IN_DEFAULT_TEXT[] = "83";
inline constexpr char LEVEL_OUT_DEFAULT_TEXT[] = "68";

// The figure of a text of digits alone.
constexpr double WholeNumberText(const char* s)
{
    double v = 0.0;
    for (; *s >= '0' && *s <= '9'; s++)
        v = v * 10.0 + (*s - '0');
    return v;
}
inline constexpr double LEVEL_IN_DEFAULT_DB = WholeNumberText(LEVEL_IN_DEFAULT_TEXT);
inline constexpr double LEVEL_OUT_DEFAULT_DB = WholeNumberText(LEVEL_OUT_DEFAULT_TEXT);

#endif
