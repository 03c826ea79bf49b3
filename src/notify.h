// Telling the service manager where the client stands, by its notification
// protocol (sd_notify(3)): READY=1 once the server has accepted the
// registration, a STATUS= text after every level report and on a
// suspension, which `systemctl status` shows, and STOPPING=1 with the
// reason when the run ends.
//
// Outside systemd (no NOTIFY_SOCKET in the environment) every call does
// nothing; nothing is ever printed, whether a message goes out or not.
// Sending never waits: a message the service manager has no room for is
// dropped, so a service manager that stops reading never stops the client.
#ifndef NOTIFY_H
#define NOTIFY_H

#include <cstdint>

// What one level report found.
struct LEVEL_STATUS {
    bool operating; // the radar transmitted: the attenuator line was printed
    float level;    // the level compared with the thresholds, dB
    int att_val;    // the attenuation of the window, dB
    int frames;     // frames in the window
    int32_t last_tm; // radar time of the window's last frame, Unix seconds
};

void NotifyReady();
void NotifyLevel(const LEVEL_STATUS& s);
// A level report while a switch has not taken: the level's status with the
// switch's warning behind it, so that the warning stays in view.
void NotifyLevelAnd(const LEVEL_STATUS& s, const char* warning);
void NotifySuspended();
// The run is over: STOPPING=1 and a last status "Run ended: <reason>".
void NotifyStopping(const char* reason);

// The status that an operator line says: its text (an attenuator program
// about to start, a switch that did not take or took after all, a silence
// of the server and its end), with its first letter in upper case.
void NotifyOperatorText(const char* text);

#endif
