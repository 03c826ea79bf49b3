// Settings of the gain-control client, read from the environment.
//
// ATTNWATCH_NAME, ATTNWATCH_PASS  registration name and password, both
//                                 "atten" when unset or empty
// ATTNWATCH_ATTN_ON               program that switches the 10 dB attenuator in
// ATTNWATCH_ATTN_OFF              program that switches it out
// ATTNWATCH_LOG_DIR               log directory of the logging service
// ATTNWATCH_ATTN_TIMEOUT          seconds an attenuator program may run, 30
// ATTNWATCH_SWITCH_WAIT           seconds a switch may take to show, 60
// ATTNWATCH_LEVEL_IN              level that switches the attenuator in, 83
// ATTNWATCH_LEVEL_OUT             level that switches it out, 68
// ATTNWATCH_ANSWER_TIMEOUT        seconds the server has from the connection
//                                 to its first parameter block, 30
// ATTNWATCH_SILENCE_WARN          seconds without a frame before a warning, 300
// ATTNWATCH_KEEPALIVE             TCP keepalive "idle,interval,count" in
//                                 seconds, 60,10,6
// ATTNWATCH_LOG_DIR               log directory, the logging service's default
// ATTNWATCH_METRICS_FILE          metrics file, none
//
// The environment is read at each call, so a run (or a test) sees the values
// in force when it asks. A refused value gets one line on standard output,
// "Setting <NAME> refused: ...", with the journal's priority err when
// standard output is the journal; a value shown in it is in the escaped form
// of peer text, so that no value can forge a line.
#ifndef SETTINGS_H
#define SETTINGS_H

#include <cstddef>

#include "protocol.h"
#include "tcpkeepalive.h"

enum {
    SETTING_NAME_MAX = REGISTER_NAME_MAX, // characters that fit REGISTER_DC.Name with its NUL
    SETTING_PASS_MAX = REGISTER_PASS_MAX  // the same for REGISTER_DC.Pass
};

// Copies the registration name and password into name (64 bytes) and pass
// (32 bytes), each NUL-terminated and zero-filled. A value too long for its
// field is refused, never cut: one line on standard output names the setting
// and its limit (the password's value is never shown), and -1 is returned.
int LoadRegistration(char* name, char* pass);

// Gives the logging service its directory from ATTNWATCH_LOG_DIR; unset or
// empty keeps the service's default.
void ApplyLogDirSetting();

// Paths of the attenuator programs.
const char* AttnOnProgram();
const char* AttnOffProgram();

// Times of the attenuator programs, decimal seconds from ATTN_SECONDS_MIN
// to ATTN_SECONDS_MAX: how long a program may run (ATTNWATCH_ATTN_TIMEOUT),
// and how long after the first start of a switch the new attenuation may
// take to arrive in a parameter block before the switch counts as not taken
// (ATTNWATCH_SWITCH_WAIT). A value that does not parse as such is refused
// with one line on standard output naming the setting: -1. Below 0.1 s a
// program would be ended before it could do anything.
const double ATTN_SECONDS_MIN = 0.1;
enum { ATTN_SECONDS_MAX = 86400 };
int LoadAttnTimeout(double* seconds);
int LoadSwitchWait(double* seconds);

// A time setting of the dialogue, with the text it was given as (the
// default's when unset), which the lines that name it print.
struct TIME_SETTING {
    double seconds;
    const char* text;
};
// The time from the connection to the first parameter block
// (ATTNWATCH_ANSWER_TIMEOUT), and the time without a frame after which a
// warning says so (ATTNWATCH_SILENCE_WARN); the bounds of the times above.
int LoadAnswerTimeout(TIME_SETTING* t);
int LoadSilenceWarn(TIME_SETTING* t);

// The step of the receiver's attenuator, dB: its two positions are 0 and
// this, and switching it moves the level by as much.
enum { ATTN_STEP_DB = 10 };

// The level thresholds of the attenuator, decimal dB: switched in when the
// level is strictly above in at attenuation 0, out when it is strictly below
// out at attenuation ATTN_STEP_DB. Each must be a plain decimal (a leading
// minus allowed) from LEVEL_SETTING_MIN to LEVEL_SETTING_MAX, and out at
// least ATTN_STEP_DB below in: a switch in lowers the level by the step, and
// a level that then falls below out would switch out again at the next
// report, and so on for ever. Otherwise one line on standard output names
// the setting: -1.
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
int LoadLevelThresholds(LEVEL_THRESHOLDS* t);

// Every setting of the attenuator decisions and of the dialogue's times, so
// that a run refuses a malformed one before it contacts the server: 0, or
// -1 after the line.
int CheckAttnSettings();

// TCP keepalive of the connection to the server (tcpkeepalive.h). A
// malformed value is refused with one line on standard output: -1.
int LoadKeepalive(KEEPALIVE* ka);

// Every setting of the client as a run reads it, one line each on standard
// output: "<NAME>=<value in force> (default)" when it is unset or empty,
// "<NAME>=<value in force> (set)" otherwise, or the refusal's line of a run
// in its place. The value is shown in the escaped form of peer text; the
// password's never, it shows as "(not shown)". 0 when every setting is
// accepted, -1 otherwise.
int ShowSettings();

#endif
