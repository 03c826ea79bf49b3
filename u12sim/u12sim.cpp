// Simulated LabJack U12 driver, built as liblabjack.so where no real driver
// is installed, so that envprobe, beacon-lit and beacon-dark run and can be
// tested without the device. It exports EAnalogIn and EAnalogOut with the
// signed 32-bit signatures of tools/u12driver.h and simulates one U12.
//
// State file
//   The device is a small text file named by the environment variable
//   U12SIM_STATE, for example:
//
//       # weather mast: 25 degC, 0 % and 100 % relative humidity
//       AI5 2.9815
//       AI6 0.8
//       AI7 3.9
//       AO0 0.0000
//       AO1 0.0000
//
//   One "NAME VOLTS" pair per line: NAME is AI0 to AI7 (the analog inputs)
//   or AO0, AO1 (the analog outputs), VOLTS a decimal number. Blank lines and
//   lines starting with '#' are ignored. A name that is not listed reads as
//   0 V; a name listed twice takes its last value. The file is read afresh on
//   every call, so an edit shows at the next call. It is a regular file of
//   at most 65536 bytes: a device such as /dev/zero, a FIFO or a folder in
//   its place is not read.
//   EAnalogOut rewrites the AO0 and AO1 lines (appending any that is missing)
//   and keeps every other line as it is. It writes a temporary file in the
//   same folder and renames it over the state file, so that another process
//   sees the old state or the new one, never a half-written file.
//
// The device is unplugged when U12SIM_STATE is unset or empty, when the file
// is missing, unreadable, not a regular file or larger than 65536 bytes, and
// when a line of it is not a valid pair.
//
// Result codes (the vendor's numbers for these conditions):
//    0  no error
//    2  no device found: the device is unplugged, the device identifier is
//       neither -1 (first device found) nor 0 (the local identifier of the
//       simulated device), or EAnalogOut cannot replace the state file or
//       would make it larger than 65536 bytes
//   16  illegal channel index: an input channel outside 0 to 7 (only the
//       single-ended inputs are simulated, not the differential pairs)
//   17  illegal gain index: a gain code other than 0 (a single-ended input
//       has gain code 0 only)
//   19  illegal analog-output command: an output voltage outside 0 to 5 V
//
// Arguments are checked first, then the demonstration switch, then the
// device. A call that fails writes nothing: neither its output arguments nor
// the state file. With demo > 0 a call touches no device: EAnalogIn gives
// 2.5 V without over-voltage and EAnalogOut accepts the voltages; neither
// reads nor writes the state file or changes the device identifier.
// Otherwise a successful call sets the device identifier to 0. EAnalogIn sets
// the over-voltage indicator to 1 when the input's voltage lies outside the
// single-ended range of -10 V to +10 V (the voltage is reported as listed),
// else to 0.

#include "fileio.h"
#include "u12driver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#define U12SIM_EXPORT __attribute__((visibility("default")))

namespace {

constexpr U12Int kNoError = 0;
constexpr U12Int kNoDeviceFound = 2;
constexpr U12Int kIllegalChannel = 16;
constexpr U12Int kIllegalGain = 17;
constexpr U12Int kIllegalAnalogOut = 19;

constexpr U12Int kLocalId = 0;
constexpr float kDemoVolts = 2.5f;
constexpr float kInputRangeVolts = 10.0f;
constexpr float kOutputMaxVolts = 5.0f;

// A state file lists ten pairs and a few comments, some hundred bytes; the
// bound leaves room for long comments and keeps a wrong path (a device,
// a log) from filling memory.
constexpr std::size_t kMaxStateBytes = 65536;

constexpr int kInputs = 8;
constexpr int kOutputs = 2;
constexpr int kSlots = kInputs + kOutputs; // AI0..AI7, then AO0, AO1

const char* const kSlotNames[kSlots] = {"AI0", "AI1", "AI2", "AI3", "AI4", "AI5", "AI6", "AI7", "AO0", "AO1"};

struct SimState {
    std::string text;    // the file as read, kept for the rewrite
    float volts[kSlots]; // 0 V for a name not listed
};

// Result of reading one line of the state file.
enum LineKind { kBlankLine, kPairLine, kBadLine };

int SlotOfName(const char* name, std::size_t len)
{
    for (int slot = 0; slot < kSlots; ++slot)
        if (std::strlen(kSlotNames[slot]) == len && std::strncmp(kSlotNames[slot], name, len) == 0)
            return slot;
    return -1;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

// Splits "NAME VOLTS" with optional blanks around both; line holds no '\n'.
LineKind ParseLine(const std::string& line, int* slot, float* volts)
{
    const char* p = line.c_str();
    while (IsBlank(*p))
        ++p;
    if (*p == '\0' || *p == '#')
        return kBlankLine;

    const char* name = p;
    while (*p != '\0' && !IsBlank(*p))
        ++p;
    *slot = SlotOfName(name, static_cast<std::size_t>(p - name));
    if (*slot < 0 || !IsBlank(*p))
        return kBadLine;

    errno = 0;
    char* end = nullptr;
    *volts = std::strtof(p, &end);
    if (end == p || errno == ERANGE || !std::isfinite(*volts))
        return kBadLine;
    while (IsBlank(*end))
        ++end;
    return *end == '\0' ? kPairLine : kBadLine;
}

// Reads at most kMaxStateBytes + 1 bytes of fd into text; false on a read
// error. One byte past the bound shows a file that grew beyond it.
bool ReadBounded(int fd, std::string* text)
{
    char buf[4096];
    while (text->size() <= kMaxStateBytes) {
        const std::size_t want = std::min(sizeof buf, kMaxStateBytes + 1 - text->size());
        const ssize_t n = read(fd, buf, want);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        text->append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

// Reads the state file whole: a regular file of at most kMaxStateBytes.
// Anything else (a device such as /dev/zero, a FIFO, a folder, a larger
// file, a symbolic link) is refused like a missing file. The open does not
// wait for a FIFO's writer, so a FIFO is refused rather than hanging the
// caller. A link is not followed: the rename that writes the outputs would
// replace the link itself by a regular file, so the device would read from
// one file and write to another.
bool ReadWholeFile(const char* path, std::string* text)
{
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= static_cast<off_t>(kMaxStateBytes) &&
              ReadBounded(fd, text) && text->size() <= kMaxStateBytes;
    close(fd);
    return ok;
}

// Calls fn(line, nextLineStart) for each line of text, without its '\n'.
template <typename Fn>
bool ForEachLine(const std::string& text, Fn fn)
{
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string::npos)
            nl = text.size();
        if (!fn(text.substr(start, nl - start)))
            return false;
        start = nl + 1;
    }
    return true;
}

const char* StatePath()
{
    const char* path = std::getenv("U12SIM_STATE");
    return (path != nullptr && path[0] != '\0') ? path : nullptr;
}

// Loads the device's state; false means the device is unplugged.
bool LoadState(const char* path, SimState* state)
{
    for (float& v : state->volts)
        v = 0.0f;
    if (!ReadWholeFile(path, &state->text))
        return false;
    return ForEachLine(state->text, [state](const std::string& line) {
        int slot = -1;
        float volts = 0.0f;
        const LineKind kind = ParseLine(line, &slot, &volts);
        if (kind == kPairLine)
            state->volts[slot] = volts;
        return kind != kBadLine;
    });
}

std::string OutputLine(int output, float volts)
{
    char line[64];
    std::snprintf(line, sizeof line, "%s %.4f", kSlotNames[kInputs + output], static_cast<double>(volts));
    return line;
}

// The state text with both output lines set to the new voltages.
std::string WithOutputs(const std::string& text, const float volts[kOutputs])
{
    std::string out;
    bool written[kOutputs] = {false, false};
    ForEachLine(text, [&](const std::string& line) {
        int slot = -1;
        float old = 0.0f;
        if (ParseLine(line, &slot, &old) == kPairLine && slot >= kInputs) {
            out += OutputLine(slot - kInputs, volts[slot - kInputs]);
            written[slot - kInputs] = true;
        } else {
            out += line;
        }
        out += '\n';
        return true;
    });
    for (int output = 0; output < kOutputs; ++output)
        if (!written[output])
            out += OutputLine(output, volts[output]) + '\n';
    return out;
}

// Replaces the file at path by text in one rename, keeping its permissions.
bool ReplaceFile(const char* path, const std::string& text)
{
    struct stat st;
    if (stat(path, &st) != 0)
        return false;
    REPLACEMENT r = {std::string(path) + ".XXXXXX", true, st.st_mode & 07777, true, -1};
    return ReplaceFileWith(&r, path, text.data(), text.size()) == 0;
}

bool KnownDevice(const U12Int* deviceId)
{
    return *deviceId == -1 || *deviceId == kLocalId;
}

bool ValidOutput(float volts)
{
    return volts >= 0.0f && volts <= kOutputMaxVolts; // false for NaN too
}

} // namespace

extern "C" U12SIM_EXPORT U12Int EAnalogIn(U12Int* deviceId, U12Int demo, U12Int channel, U12Int gain,
                                          U12Int* overVoltage, float* volts)
{
    if (channel < 0 || channel >= kInputs)
        return kIllegalChannel;
    if (gain != 0)
        return kIllegalGain;
    if (demo > 0) {
        *overVoltage = 0;
        *volts = kDemoVolts;
        return kNoError;
    }
    SimState state;
    const char* path = StatePath();
    if (!KnownDevice(deviceId) || path == nullptr || !LoadState(path, &state))
        return kNoDeviceFound;

    const float v = state.volts[channel];
    *overVoltage = std::fabs(v) > kInputRangeVolts ? 1 : 0;
    *volts = v;
    *deviceId = kLocalId;
    return kNoError;
}

extern "C" U12SIM_EXPORT U12Int EAnalogOut(U12Int* deviceId, U12Int demo, float ao0Volts, float ao1Volts)
{
    if (!ValidOutput(ao0Volts) || !ValidOutput(ao1Volts))
        return kIllegalAnalogOut;
    if (demo > 0)
        return kNoError;
    SimState state;
    const char* path = StatePath();
    if (!KnownDevice(deviceId) || path == nullptr || !LoadState(path, &state))
        return kNoDeviceFound;

    const float outputs[kOutputs] = {ao0Volts, ao1Volts};
    const std::string text = WithOutputs(state.text, outputs);
    // A state the next call would refuse to read is not written.
    if (text.size() > kMaxStateBytes || !ReplaceFile(path, text))
        return kNoDeviceFound;
    *deviceId = kLocalId;
    return kNoError;
}

// Lets the build tell this simulator from a real driver found on the system
// (an installed copy of it must not be taken for the vendor's library).
extern "C" U12SIM_EXPORT const char u12sim_marker[] = "U12SIM simulated LabJack U12 driver";
