// Settings of the gain-control client: registration name and password and
// the paths of the two attenuator programs, from the environment.
#include "settings.h"

#include <cstdlib>
#include <cstring>
#include <iostream>

#include "Service.h"

namespace {

const char DEFAULT_REGISTRATION[] = "atten";
const char DEFAULT_ATTN_ON[] = "/home/data/bin/SwitchAttn10on";
const char DEFAULT_ATTN_OFF[] = "/home/data/bin/SwitchAttn10off";

// An unset or empty variable counts as absent.
const char* Setting(const char* var, const char* fallback)
{
    const char* v = getenv(var);
    return (v != nullptr && v[0] != '\0') ? v : fallback;
}

// Copies value into a zero-filled field of max characters plus the NUL.
int CopyField(char* field, size_t max, const char* var, const char* value)
{
    size_t len = strlen(value);
    if (len > max) {
        std::cout << "Setting " << var << " refused: " << len
                  << " characters, at most " << max << " fit the registration record" << std::endl;
        return -1;
    }
    memset(field, 0, max + 1);
    memcpy(field, value, len);
    return 0;
}

} // namespace

int LoadRegistration(char* name, char* pass)
{
    if (CopyField(name, SETTING_NAME_MAX, "ATTNWATCH_NAME", Setting("ATTNWATCH_NAME", DEFAULT_REGISTRATION)) != 0)
        return -1;
    return CopyField(pass, SETTING_PASS_MAX, "ATTNWATCH_PASS", Setting("ATTNWATCH_PASS", DEFAULT_REGISTRATION));
}

void ApplyLogDirSetting()
{
    SetLogDir(Setting("ATTNWATCH_LOG_DIR", nullptr));
}

const char* AttnOnProgram()
{
    return Setting("ATTNWATCH_ATTN_ON", DEFAULT_ATTN_ON);
}

const char* AttnOffProgram()
{
    return Setting("ATTNWATCH_ATTN_OFF", DEFAULT_ATTN_OFF);
}
