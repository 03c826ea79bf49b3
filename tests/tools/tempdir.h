// A temporary folder per test, and the file helpers the U12 tests share,
// on top of the shared test support.

#ifndef TESTS_TOOLS_TEMPDIR_H
#define TESTS_TOOLS_TEMPDIR_H

#include <unistd.h>

#include <string>
#include <vector>

#include "files.h"

// Folder made with mkdtemp under $TMPDIR (or /tmp); removed with its files.
class TempDir {
public:
    bool Made() const { return !dir_.path().empty(); }
    const std::string &Path() const { return dir_.path(); }
    std::string File(const std::string &name) const { return dir_.File(name); }
    // Names of the files in the folder, sorted.
    std::vector<std::string> Names() const { return ts::FileNames(dir_.path()); }

private:
    ts::TempDir dir_{"u12test."};
};

inline bool WriteFile(const std::string &path, const std::string &text)
{
    return ts::WriteFile(path, text) == 0;
}

// The file's contents; "<missing>" when it cannot be opened.
inline std::string ReadFile(const std::string &path)
{
    return access(path.c_str(), R_OK) == 0 ? ts::ReadFile(path) : "<missing>";
}

#endif
