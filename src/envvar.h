// One lookup of a setting in the environment, for every program's settings.
#ifndef ENVVAR_H
#define ENVVAR_H

#include <cstdlib>

// The value of the environment variable var, or fallback when it is unset
// or empty: an empty value counts as absent, so that VAR= in a unit file or
// a script keeps the default.
inline const char* EnvOr(const char* var, const char* fallback)
{
    const char* v = std::getenv(var);
    return (v != nullptr && v[0] != '\0') ? v : fallback;
}

#endif
