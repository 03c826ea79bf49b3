// Shared by the logging service tests: a temporary log directory, capture of
// standard output, sparse growth of a log file, the time text of entries and
// the buffering of a stream.
#ifndef LOG_TEST_SUPPORT_H
#define LOG_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Service.h"
#include "files.h"

// "[" + the 24-character ctime layout + "]" + " ": what precedes every
// entry's own text.
const size_t TIME_PREFIX = 27;
const long ROTATE_AT = 10000000L;
const long RADAR_CHANGE_AT = 500000000L;

// The time text the log must print for t: ctime's layout, its newline
// replaced by ']'.
inline std::string TimeText(time_t t)
{
    char text[32];
    if (ctime_r(&t, text) == nullptr) {
        return "";
    }
    std::string s(text);
    s.back() = ']';
    return s;
}

// Passes when text is "[" + the time text of a second in [t0, t1] + " " + rest.
inline ::testing::AssertionResult IsEntry(const std::string& text, time_t t0, time_t t1,
                                          const std::string& rest)
{
    for (time_t t = t0; t <= t1; ++t) {
        if (text == "[" + TimeText(t) + " " + rest) {
            return ::testing::AssertionSuccess();
        }
    }
    return ::testing::AssertionFailure() << "not an entry of \"" << rest << "\": \"" << text << "\"";
}

inline bool Exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

inline long FileSize(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// The file's bytes from offset on (a log's tail without its sparse start),
// at most limit of them, so that a failing check never reads a whole
// grown file.
inline std::string ReadFrom(const std::string& path, long offset = 0, size_t limit = 4u << 20)
{
    std::string out;
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return out;
    }
    if (fseek(f, offset, SEEK_SET) == 0) {
        char chunk[65536];
        size_t n;
        while (out.size() < limit && (n = fread(chunk, 1, sizeof chunk, f)) > 0) {
            out.append(chunk, n);
        }
    }
    fclose(f);
    return out;
}

inline std::string ReadTail(const std::string& path, size_t n)
{
    long size = FileSize(path);
    return ReadFrom(path, size > static_cast<long>(n) ? size - static_cast<long>(n) : 0);
}

// Everything that is left to read from fd, until its writing end is closed;
// fd is closed afterwards.
inline std::string DrainAndClose(int fd)
{
    std::string text;
    char chunk[256];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<size_t>(n));
    close(fd);
    return text;
}

// Makes the file behind hF size bytes long (a sparse hole when it grows), so
// that the next appended entry lands at that position: the thresholds are
// reached without writing megabytes.
inline void GrowTo(FILE* hF, long size)
{
    ASSERT_EQ(fflush(hF), 0);
    ASSERT_EQ(ftruncate(fileno(hF), size), 0);
    ASSERT_EQ(fseek(hF, 0, SEEK_END), 0);
}

// The buffering a program may give a log stream, each by its name.
struct BufferMode {
    int mode;
    const char* name;
};
const BufferMode BUFFER_MODES[] = {{_IOLBF, "line-buffered"}, {_IONBF, "unbuffered"}, {_IOFBF, "fully buffered"}};

// Writes a line of the program's own into stream, which shows whether it
// has the buffering mode: only a line-buffered stream says so, and only a
// fully buffered one keeps the line's 9 bytes unwritten.
inline void ExpectBuffering(FILE* stream, int mode)
{
    fputs("own line\n", stream);
    EXPECT_EQ(__flbf(stream) != 0, mode == _IOLBF);
    EXPECT_EQ(__fpending(stream), mode == _IOFBF ? 9u : 0u);
}

// Every test gets a fresh log directory in a temporary folder, no log stream
// open, and an alarm that ends a test that deadlocks.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(tmp_.path().empty());
        root = tmp_.path() + "/";
        dir = root + "logs/";
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        SetLogDir(dir.c_str());
        alarm(AlarmSeconds());
    }

    void TearDown() override
    {
        FILE** streams[] = {&ErrorLogFile, &Rs232LogFile, &NetworkLogFile,
                            &ControlLogFile, &ServerLogFile, &RadarLogFile};
        for (FILE** s : streams) {
            if (*s != nullptr) {
                fclose(*s);
                *s = nullptr;
            }
        }
        SetLogDir(nullptr);
        alarm(0);
    }

    virtual unsigned AlarmSeconds() const { return 20; }

    std::string Path(const std::string& name) const { return dir + name; }

    // A log stream as a program would store it: the live file, appending.
    FILE* OpenLog(const std::string& name) const { return fopen(Path(name).c_str(), "at"); }

    // Beside the log directory, for captured output and other files that
    // are not logs.
    std::string Scratch(const std::string& name) const { return root + name; }

    // Standard output goes into a file from BeginCapture until EndCapture,
    // which returns what was printed.
    void BeginCapture()
    {
        capture_.emplace();
        ASSERT_TRUE(capture_->Capturing());
    }
    std::string EndCapture()
    {
        std::string text = capture_ ? capture_->Finish() : std::string();
        capture_.reset();
        return text;
    }

    // The names in the log directory.
    std::set<std::string> Listing() const
    {
        std::vector<std::string> names = ts::FileNames(dir);
        return std::set<std::string>(names.begin(), names.end());
    }

    std::string root; // the temporary folder, ends in '/'
    std::string dir;  // the log directory inside it, ends in '/'

private:
    ts::TempDir tmp_{"service-"};
    std::optional<ts::StdoutCapture> capture_;
};

#endif
