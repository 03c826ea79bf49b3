// What a run counts from its start: one set of counters, added to by the
// module that sees each event and read by the metrics file. ResetRun (see
// attnwatch.h) sets them to 0 with the rest of a run's state.
#ifndef RUNCOUNTS_H
#define RUNCOUNTS_H

// Why an open window was dropped without a report.
enum WINDOW_DROP {
    DROP_ATTENUATION, // the parameter block announced another attenuation
    DROP_LAYOUT,      // another layout of heights, channels, value width or moments
    DROP_TIME_BACK,   // radar time before the window's beginning
    DROP_COUNT
};

// Why a window's level is no measurement, in the order they are tested.
enum LEVEL_REFUSAL {
    REFUSAL_NONE,
    REFUSAL_NO_MOMENTS,      // the grant lacks intensity or variance (said with the parameter block)
    REFUSAL_NOT_FINITE,      // noise power or level a NaN or an infinity
    REFUSAL_NOISE_FLOOR,     // mean noise power at or below dB's lower bound: dB gives -250
    REFUSAL_NO_HEIGHT,       // HTotal 5 or less: no height searched, maxAmpQ is -1000
    REFUSAL_NO_HEIGHT_ABOVE, // heights searched, none above the search's start of -1000
    REFUSAL_COUNT
};

enum SWITCH_DIRECTION {
    SWITCH_DIR_IN,  // the switch-in program, at attenuation 0
    SWITCH_DIR_OUT, // the switch-out program, at attenuation 10
    SWITCH_DIR_COUNT
};

struct RUN_COUNTS {
    long windows_dropped[DROP_COUNT];          // by the frame processing
    long not_switched[REFUSAL_COUNT];          // reports of a transmitting radar not acted on, by the decision
    long programs_started[SWITCH_DIR_COUNT];   // switch programs tried, whether they started or not
    long programs_not_started[SWITCH_DIR_COUNT]; // of those, programs that could not be started
    long switch_episodes;                      // episodes of the switch watch begun
    long switches_not_taken;                   // episodes whose wait passed without a change
};

extern RUN_COUNTS RunCounts;

// Every count 0.
void ResetRunCounts();

#endif
