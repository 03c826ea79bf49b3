/*
 * Gives tests temporary folders, small file and text helpers, and capture of descriptor 1. The
 * text helpers chain: ReadFile's string goes through SplitLines, whose lines Starting, Has and
 * Count then search. TempDir and StdoutCapture clean up in their destructors, and each marks
 * "nothing left to undo" in its own state (an empty path_, a negative saved_fd_), so an explicit
 * Remove or Finish beforehand does no harm. The redirection affects the whole process, including
 * output from other threads.
 */
#include "files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ts {

namespace {

std::string TempBase()
{
    // An empty TMPDIR counts as unset; otherwise the folders would be made directly under the
    // root.
    const char* t = getenv("TMPDIR");
    return (t != nullptr && t[0] != '\0') ? t : "/tmp";
}

// Removes what it can and goes on: Remove tells afterwards whether the
// folder went.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*)
{
    remove(path);
    // A nonzero value would stop nftw at the first entry that cannot be removed.
    return 0;
}

} // namespace

TempDir::TempDir(const std::string& prefix)
{
    // mkdtemp replaces the six X characters in place, so it needs a writable string, and path_
    // takes the name only on success.
    std::string tmpl = TempBase() + "/" + prefix + "XXXXXX";
    if (mkdtemp(&tmpl[0]) != nullptr)
        path_ = tmpl;
}

TempDir::~TempDir()
{
    Remove();
}

int TempDir::Remove()
{
    // The path is empty after a failed creation, after Keep and after an earlier Remove; all three
    // count as success.
    if (path_.empty())
        return 0;
    // Depth first, so that each folder is empty when its turn comes; links
    // are removed, never followed.
    nftw(path_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    struct stat st;
    // Only ENOENT proves that the folder went; another lstat error is reported as still there.
    bool gone = lstat(path_.c_str(), &st) != 0 && errno == ENOENT;
    // The path is forgotten even on failure, so the destructor does not try again.
    path_.clear();
    return gone ? 0 : -1;
}

int WriteFile(const std::string& path, const std::string& content, int mode)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        return -1;
    size_t done = 0;
    while (done < content.size()) {
        ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n <= 0) {
            close(fd);
            return -1;
        }
        done += (size_t)n;
    }
    // open applies the umask and ignores mode for a file that already exists. With umask 022, mode
    // 0666 would end as 0644 without this call.
    fchmod(fd, (mode_t)mode);
    return close(fd) == 0 ? 0 : -1;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    // "a\n\nb\n" gives "a", "" and "b": inner empty lines are kept, but the final newline adds
    // none, as start then equals the size.
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

std::vector<std::string> Starting(const std::vector<std::string>& lines, const std::string& prefix)
{
    std::vector<std::string> l;
    // rfind with position 0 can match only at the start of the line, so it does not search the
    // rest.
    for (const std::string& line : lines)
        if (line.rfind(prefix, 0) == 0)
            l.push_back(line);
    return l;
}

bool Has(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

int Count(const std::vector<std::string>& lines, const std::string& line)
{
    return (int)std::count(lines.begin(), lines.end(), line);
}

std::vector<std::string> FileNames(const std::string& dir)
{
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr)
        return names;
    while (const dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(d);
    // readdir gives no fixed order, so sorting lets tests compare the whole list.
    std::sort(names.begin(), names.end());
    return names;
}

std::string StreamId(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return "";
    return std::to_string((unsigned long long)st.st_dev) + ":" + std::to_string((unsigned long long)st.st_ino);
}

bool WaitForPath(const std::string& path)
{
    struct stat st;
    // 500 rounds of 10 ms make the five seconds. stat follows links, so a dangling link does not
    // count as present.
    for (int i = 0; i < 500; i++) {
        if (stat(path.c_str(), &st) == 0)
            return true;
        usleep(10000);
    }
    return false;
}

bool WaitForText(const std::string& path, const std::string& text, int times, int timeout_ms)
{
    for (int waited = 0;; waited += 10) {
        // The whole file is read again each round, so one that does not exist yet simply counts as
        // empty.
        const std::string content = ReadFile(path);
        int found = 0;
        // The search resumes one character on, so overlapping matches count: "aa" is found twice
        // in "aaa". It stops once times is reached.
        for (size_t at = content.find(text); at != std::string::npos && found < times;
             at = content.find(text, at + 1))
            found++;
        if (found >= times)
            return true;
        if (waited >= timeout_ms)
            return false;
        usleep(10000);
    }
}

StdoutCapture::StdoutCapture()
{
    // Text buffered before the capture must go out now, or it would later be flushed into the
    // temporary file.
    std::cout.flush();
    fflush(stdout);
    std::string tmpl = TempBase() + "/attnoutXXXXXX";
    int fd = mkstemp(&tmpl[0]);
    if (fd < 0)
        return;
    path_ = tmpl;
    // The copy of the old descriptor is what Finish restores, and its being 0 or more is what
    // Capturing reports.
    saved_fd_ = dup(1);
    if (saved_fd_ >= 0 && dup2(fd, 1) < 0) {
        close(saved_fd_);
        saved_fd_ = -1;
    }
    close(fd);
    if (saved_fd_ < 0)
        unlink(path_.c_str());
}

StdoutCapture::~StdoutCapture()
{
    Finish();
}

std::string StdoutCapture::Finish()
{
    if (saved_fd_ < 0)
        return std::string();
    // Both buffers are emptied while descriptor 1 still points to the file; after the dup2 their
    // text would miss the capture.
    std::cout.flush();
    fflush(stdout);
    dup2(saved_fd_, 1);
    close(saved_fd_);
    saved_fd_ = -1;
    std::string text = ReadFile(path_);
    unlink(path_.c_str());
    return text;
}

} // namespace ts
