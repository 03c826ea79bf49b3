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
    int att;        // the attenuation of the window, dB
    int frames;     // frames in the window
    int32_t last_tm; // radar time of the window's last frame, Unix seconds
};

void NotifyReady();
void NotifyLevel(const LEVEL_STATUS& s);
void NotifySuspended();
// No frame and no suspension from the server for t_text seconds, the
// connection still open; and frames again after silent_s whole seconds.
void NotifySilence(const char* t_text);
void NotifyFramesAgain(long silent_s);
// The run is over: STOPPING=1 and a last status "Run ended: <reason>".
void NotifyStopping(const char* reason);

// An attenuator program about to start: the same fact as the operator's
// notice on standard error.
struct SWITCH_START_STATUS {
    const char* word; // "in" or "out"
    const char* path;
    double level;         // dB
    const char* relation; // "above" or "below"
    double threshold;     // dB, the one crossed
    int att;          // the attenuation in force, dB
};
void NotifySwitchStart(const SWITCH_START_STATUS& s);

// A switch that did not take: the attenuation is still att after the
// switch-<word> program was started starts times, not_started of which it
// could not be started.
struct SWITCH_EPISODE_STATUS {
    int att;
    const char* word;
    int starts;
    int not_started;
};
void NotifySwitchNotTaken(const SWITCH_EPISODE_STATUS& s);
// It has taken after all: the attenuation is now att.
void NotifySwitchTaken(const SWITCH_EPISODE_STATUS& s);
// A level report while a switch has not taken: the level's status with the
// switch's behind it, so that the warning stays in view.
void NotifyLevelSwitchNotTaken(const LEVEL_STATUS& level, const SWITCH_EPISODE_STATUS& s);

#endif
