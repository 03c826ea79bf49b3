// Settings of the gain-control client, read from the environment; their
// names and defaults are written once, in the table of settings.cpp.
//
// ATTNWATCH_NAME, ATTNWATCH_PASS  registration name and password
// ATTNWATCH_ATTN_ON               program that switches the 10 dB attenuator in
// ATTNWATCH_ATTN_OFF              program that switches it out
// ATTNWATCH_ATTN_TIMEOUT          seconds an attenuator program may run
// ATTNWATCH_SWITCH_WAIT           seconds a switch may take to show
// ATTNWATCH_ANSWER_TIMEOUT        seconds the server has from the connection
//                                 to its first parameter block
// ATTNWATCH_SILENCE_WARN          seconds without a frame before a warning
// ATTNWATCH_LEVEL_IN              level that switches the attenuator in
// ATTNWATCH_LEVEL_OUT             level that switches it out
// ATTNWATCH_KEEPALIVE             TCP keepalive "idle,interval,count" in seconds
// ATTNWATCH_LOG_DIR               log directory, the logging service's default
// ATTNWATCH_METRICS_FILE          metrics file, none
//
// A run reads the environment once, at its start (ReadSettings), and hands
// the values to what uses them. A refused value gets one line on standard output,
// "Setting <NAME> refused: ...", with the journal's priority err when
// standard output is the journal; a value shown in it is in the escaped form
// of peer text, so that no value can forge a line.
#ifndef SETTINGS_H
#define SETTINGS_H

#include <cstddef>
#include <string>

#include "protocol.h"
#include "tcpkeepalive.h"

enum {
    SETTING_NAME_MAX = REGISTER_NAME_MAX, // characters that fit REGISTER_DC.Name with its NUL
    SETTING_PASS_MAX = REGISTER_PASS_MAX  // the same for REGISTER_DC.Pass
};

// A time setting of the dialogue, with the text it was given as (the
// default's when unset), which the lines that name it print.
struct TIME_SETTING {
    double seconds;
    const char* text;
};

// Times of the attenuator programs and of the dialogue, decimal seconds from
// ATTN_SECONDS_MIN to ATTN_SECONDS_MAX. Below 0.1 s a program would be ended
// before it could do anything.
const double ATTN_SECONDS_MIN = 0.1;
enum { ATTN_SECONDS_MAX = 86400 };

// The step of the receiver's attenuator, dB: its two positions are 0 and
// this, and switching it moves the level by as much.
enum { ATTN_STEP_DB = 10 };

// The level thresholds of the attenuator, decimal dB: switched in when the
// level is strictly above in at attenuation 0, out when it is strictly below
// out at attenuation ATTN_STEP_DB. Each must be a plain decimal (a leading
// minus allowed) from LEVEL_SETTING_MIN to LEVEL_SETTING_MAX, and out at
// least ATTN_STEP_DB below in: a switch in lowers the level by the step, and
// a level that then falls below out would switch out again at the next
// report, and so on for ever.
//
// The bounds: the level is dB of the noise power plus the echo quality, and
// dB gives -250 for every power at or below 1e-25, its floor, which is no
// measurement; 250 dB is the same power ratio of 1e25 the other way. A
// receiver that a 10 dB attenuator keeps in range, with intensity samples
// that span 120 dB, shows levels of tens of dB; a threshold beyond the
// bounds would only disable its switch without a word.
enum { LEVEL_SETTING_MIN = -250, LEVEL_SETTING_MAX = 250 };
struct LEVEL_THRESHOLDS {
    double in;
    double out;
};

// The first setting a run refuses, as its line names it.
struct SETTING_REFUSAL {
    const char* var; // the variable; null: every setting accepted
    std::string why;
};

// Every setting of a run, read from the environment once at its start and
// handed to what uses it. The texts point into the environment (or at the
// defaults), which nothing changes while the run lasts.
struct CLIENT_SETTINGS {
    const char* name;           // registration name, at most SETTING_NAME_MAX characters
    const char* pass;           // registration password, at most SETTING_PASS_MAX characters
    const char* attn_on;        // the program that switches the attenuator in
    const char* attn_off;       // and the one that switches it out
    double attn_timeout_s;      // how long a program may run
    double switch_wait_s;       // how long after the first start of a switch the new
                                // attenuation may take to arrive in a parameter block
                                // before the switch counts as not taken
    TIME_SETTING answer_timeout; // from the connection to the first parameter block
    TIME_SETTING silence_warn;   // without a frame before a warning says so
    LEVEL_THRESHOLDS level;
    KEEPALIVE keepalive;
    const char* log_dir;        // the logging service's directory
    const char* metrics_file;   // null: no metrics file
    SETTING_REFUSAL refusal;
};

// The defaults of every setting, as a run without any of the variables
// takes them.
CLIENT_SETTINGS DefaultSettings();

// Reads every setting from the environment into s, where an unset or empty
// variable gives the default. A value that does not parse, is out of its
// bounds, does not fit its field, or (ATTNWATCH_LEVEL_OUT) lies less than
// the step below ATTNWATCH_LEVEL_IN is refused: the first refused setting
// goes into s->refusal and -1 is returned; nothing is printed. 0 when every
// setting is accepted.
int ReadSettings(CLIENT_SETTINGS* s);

// The refusal's one line on standard output, "Setting <NAME> refused: ...".
void SayRefusedSetting(const CLIENT_SETTINGS& s);

// Every setting of the client as a run reads it, one line each on standard
// output: "<NAME>=<value in force> (default)" when it is unset or empty,
// "<NAME>=<value in force> (set)" otherwise, or the refusal's line of a run
// in its place. The value is shown in the escaped form of peer text; the
// password's never, it shows as "(not shown)". 0 when every setting is
// accepted, -1 otherwise.
int ShowSettings();

#endif
