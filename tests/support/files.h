// Temporary folders and files for tests, and capture of the test process's
// own standard output.
#ifndef TESTSUPPORT_FILES_H
#define TESTSUPPORT_FILES_H

#include <string>
#include <vector>

namespace ts {

// A fresh folder under $TMPDIR (or /tmp), removed with its contents when
// the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// 0 written, -1 failed.
int WriteFile(const std::string& path, const std::string& content, int mode = 0644);
// The whole file; empty when it cannot be read.
std::string ReadFile(const std::string& path);
// Lines without their newlines; a last line without one is kept too.
std::vector<std::string> SplitLines(const std::string& text);

// Redirects the process's standard output (descriptor 1, so both the
// stream library and formatted printing) into a temporary file until
// Finish, which returns what was written.
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;
    std::string Finish();

private:
    int saved_fd_ = -1;
    std::string path_;
};

} // namespace ts

#endif
