// What beacon-lit and beacon-dark do, given which of the two they are: the
// warning signal is switched by driving both analog outputs of the LabJack
// U12 to one voltage.

#ifndef TOOLS_BEACON_H
#define TOOLS_BEACON_H

struct Beacon {
    const char* program; // the name in the help, --version and reports
    float volts;         // on both outputs; printed with one decimal
    const char* state;   // the signal's state afterwards: "on" or "off"
};

// The whole program: arguments are ignored, except -h or --help and
// --version, which print their text on standard output and leave the
// outputs as they are; otherwise nothing is printed on standard output, and
// a failure to drive the outputs is reported on standard error. Returns the
// exit status, always 0.
int BeaconMain(int argc, char** argv, const Beacon& beacon);

#endif
