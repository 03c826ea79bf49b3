// Temporary folders and files for tests, and capture of the test process's
// own standard output.
#ifndef TESTSUPPORT_FILES_H
#define TESTSUPPORT_FILES_H

#include <string>
#include <vector>

namespace ts {

// A fresh folder under $TMPDIR (or /tmp), named prefix + six random
// characters, removed with its contents when the object goes. path() is
// empty when the folder could not be made.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "attn");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    // Removes the folder and its contents now, as much as it can; 0, or -1
    // when the folder is still there.
    int Remove();
    // Leaves the folder in place when the object goes, for a look at the
    // files of a failed test.
    void Keep() { path_.clear(); }

private:
    std::string path_;
};

// 0 written, -1 failed.
int WriteFile(const std::string& path, const std::string& content, int mode = 0644);
// The whole file; empty when it cannot be read.
std::string ReadFile(const std::string& path);
// Lines without their newlines; a last line without one is kept too.
std::vector<std::string> SplitLines(const std::string& text);
// The lines that begin with prefix, in order.
std::vector<std::string> Starting(const std::vector<std::string>& lines, const std::string& prefix);
// Whether line is one of lines, and how often.
bool Has(const std::vector<std::string>& lines, const std::string& line);
int Count(const std::vector<std::string>& lines, const std::string& line);
// The names of the entries of a folder without "." and "..", sorted; empty
// when it cannot be read.
std::vector<std::string> FileNames(const std::string& dir);
// "<device>:<inode>" of the file at path, as systemd names the stream it
// gives a service in JOURNAL_STREAM; empty when there is none.
std::string StreamId(const std::string& path);
// Waits up to five seconds for something to be at path (a program's socket
// or file); true once it is.
bool WaitForPath(const std::string& path);
// Waits up to timeout_ms for the file at path to hold text at least times
// times (a program's log entry, say); true once it does.
bool WaitForText(const std::string& path, const std::string& text, int times = 1, int timeout_ms = 20000);

// Redirects the process's standard output (descriptor 1, so both the
// stream library and formatted printing) into a temporary file until
// Finish, which returns what was written. Capturing() is false when the
// redirection could not be set up; output then goes where it went before.
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;
    bool Capturing() const { return saved_fd_ >= 0; }
    std::string Finish();

private:
    int saved_fd_ = -1;
    std::string path_;
};

} // namespace ts

#endif
