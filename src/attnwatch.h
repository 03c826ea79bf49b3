// The gain-control client: dialogue with the radar data server, frame
// layout and scaling, level averaging and attenuator control.
//
// The program-wide objects below are zero at start and live until exit. The
// frame layout pointers point into Buf, which holds the frame body from its
// first byte on; the typed 16-bit and 32-bit pointers only mark where a block
// begins, every value is decoded byte by byte through the byte pointers.
#ifndef ATTNWATCH_H
#define ATTNWATCH_H

#include <cstdint>

#include "StructMsg.h"
#include "protocol.h"
#include "wintype.h"

enum {
    BUF_SIZE = CLIENT_BUF_SIZE,       // receive buffer: answer text, signatures, frame bodies
    MAX_HEIGHTS = CLIENT_MAX_HEIGHTS, // heights per channel that the averaging keeps
    MAX_CHANNELS = 2
};

extern REGISTER_DC RDC; // the request, later the server's latest echo
extern INIT_DC IC;      // the server's latest parameter block
extern HEADER HDR;      // header of the latest data frame
extern char Buf[BUF_SIZE];

extern WORD* pwI;
extern BYTE* pbI;
extern WORD* pwV;
extern BYTE* pbV;
extern WORD* pwD;
extern BYTE* pbD;
extern DWORD* pdwR;
extern BYTE* pbR;
extern BYTE* pSI; // the status block, little-endian, at any offset of Buf

// What the sums of a window are made of: a window holds frames of one
// layout only.
struct WINDOW_LAYOUT {
    DWORD HTotal;     // heights per channel
    int channels;     // 1 or 2
    int narrow;       // 1: 8-bit values; 0: 16-bit
    int levelMoments; // 1: the grant holds intensity and variance
};

// The averaging window. main owns it; only ProcessFrame changes it.
struct AVERAGING {
    int nAve;         // frames in the window; 0: no window open
    int att_val;      // attenuation in force for the window, -1 at start
    double AveBeginT; // radar time at which the window begins
    float AveI[MAX_CHANNELS][MAX_HEIGHTS];
    float AveR[MAX_CHANNELS][MAX_HEIGHTS];
    float AveNoise1;
    float AveNoise2;
    WINDOW_LAYOUT layout; // of the window's frames, set when it opens
};

// Zero sums, nAve 0, att_val -1; and a new run's counts of dropped windows,
// of reports not acted on, and of the switch watch.
void InitAveraging(AVERAGING* avg);

// The best echo of one channel in a window: its quality, the beat factor
// (NOsc_dB there) and its height, -1 when no height beat the search's start.
struct CHANNEL_RESULT {
    float maxAmpQ;
    float maxNOsc_dB;
    int maxH;
};

// What one level report found, computed once from the window: the report is
// printed, the attenuator decided and the service manager told from it.
struct LEVEL_REPORT {
    int frames;         // nAve
    float NPw1, NPw2;   // the window's mean noise powers
    int channels;       // 1 or 2
    bool searched;      // the search covered at least one height
    CHANNEL_RESULT ch[MAX_CHANNELS];
    float NPw1_dB;      // dB(NPw1)
    float level;        // CurLev: NPw1_dB + maxAmpQ of channel 1
    bool operating;     // TPow of the last frame above 10: the radar transmits
    int att;            // the window's attenuation, dB
    bool levelMoments;  // the window's frames hold intensity and variance
    int32_t last_tm;    // radar time of the window's last frame
};

// Receives and prints an initialization sequence; returns the frame body
// length, or -1.
int InitializationClient();

// Sets the layout pointers from IC and the echo in RDC and returns the frame
// body length. A block with IC.HTotal above MAX_HEIGHTS, or a body longer
// than BUF_SIZE, is refused with one line on standard output: -1, and the
// pointers stay as they were.
int SetFrameLayout();

// Bit b0 of IC.Flags: 1 with two receiver channels (dual polarization).
int DualPolarization();
// 1 when the latest echo grants both moments the averaging reads, intensity
// and variance; without them the frame body holds no level to act on.
int LevelMomentsGranted();

float GetI(int h); // intensity of value index h, dB
float GetD(int h); // variance of value index h, m/s
float NoiseFloor(); // IC.MinSNR / 100: GetI of a raw 0, the threshold of signal
// 10 log10(a); -250 when AtDbFloor(a): at or below 1e-25, a NaN included.
const double DB_FLOOR_ARG = 1e-25;
bool AtDbFloor(float a);
float dB(float a);
void Print_SRVINET();

// Adds the frame body now in Buf to the window, and reports and switches the
// attenuator once the window spans aveT seconds of radar time.
void ProcessFrame(AVERAGING* avg, float aveT);

// Why an open window was dropped without a report.
enum WINDOW_DROP {
    DROP_ATTENUATION, // the parameter block announced another attenuation
    DROP_LAYOUT,      // another layout of heights, channels, value width or moments
    DROP_TIME_BACK,   // radar time before the window's beginning
    DROP_COUNT
};
// Windows dropped since the run's start (InitAveraging), for the cause given.
long WindowsDropped(WINDOW_DROP cause);

// Starts an attenuator program by its path alone (a file without a "#!"
// line through /bin/sh, the path its one argument) in a process group of its
// own, with ATTNWATCH_PASS removed from its environment, and waits for it.
// A program that cannot be started gets one error entry; one still running
// after ATTNWATCH_ATTN_TIMEOUT seconds is ended with its group (SIGTERM, then
// SIGKILL once the program has gone or after a grace of 2 s) and gets one;
// one that exits with a status other than 0 or dies by a signal gets one and
// a line on standard error. A program that cannot be started, and one
// ended at its time limit, get the line on standard error too. 0 once the
// program has run (whatever its end), -1 when it did not start.
int StartAttnProgram(const char* path);

// Once the registration has been read from the settings: the process is
// made not dumpable and the value of ATTNWATCH_PASS wiped in its
// environment block, so that an attenuator program under the same account
// finds no password in /proc/<attnwatch pid>/environ or mem.
void KeepPasswordFromPrograms();

// True once a stop request (SIGTERM, SIGINT, SIGHUP) has come: from then on
// no attenuator program starts, and the run ends before the next message.
bool StopRequested();

// The whole client run; returns the exit status (0 on every path).
int AttnwatchMain(int argc, char** argv);

#endif
