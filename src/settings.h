// Settings of the gain-control client, read from the environment.
//
// ATTNWATCH_NAME, ATTNWATCH_PASS  registration name and password, both
//                                 "atten" when unset or empty
// ATTNWATCH_ATTN_ON               program that switches the 10 dB attenuator in
// ATTNWATCH_ATTN_OFF              program that switches it out
// ATTNWATCH_LOG_DIR               log directory of the logging service
//
// The environment is read at each call, so a run (or a test) sees the values
// in force when it asks.
#ifndef SETTINGS_H
#define SETTINGS_H

#include <cstddef>

enum {
    SETTING_NAME_MAX = 63, // characters that fit REGISTER_DC.Name with its NUL
    SETTING_PASS_MAX = 31  // the same for REGISTER_DC.Pass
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

#endif
