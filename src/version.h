// The version of the station programs, one for all of them.
#ifndef VERSION_H
#define VERSION_H

// "1.0.0": the project's version, set by the build.
const char* StationVersion();

// Prints "<program> <version>" and, when detail is not null, " (<detail>)",
// as the one line of --version on standard output.
void PrintVersion(const char* program, const char* detail);

#endif
