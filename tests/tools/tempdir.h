// A temporary folder per test, and the file helpers the U12 tests share.

#ifndef TESTS_TOOLS_TEMPDIR_H
#define TESTS_TOOLS_TEMPDIR_H

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Folder made with mkdtemp under $TMPDIR (or /tmp); removed with its files.
class TempDir {
public:
    TempDir()
    {
        const char *base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") +
                           "/u12test.XXXXXX";
        if (mkdtemp(&tmpl[0]) != nullptr)
            path_ = tmpl;
    }
    ~TempDir()
    {
        if (path_.empty())
            return;
        for (const std::string &name : Names())
            unlink(File(name).c_str());
        rmdir(path_.c_str());
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    bool Made() const { return !path_.empty(); }
    std::string File(const std::string &name) const { return path_ + "/" + name; }

    // Names of the files in the folder, sorted.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        DIR *dir = opendir(path_.c_str());
        if (dir == nullptr)
            return names;
        while (const dirent *entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(dir);
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::string path_;
};

inline bool WriteFile(const std::string &path, const std::string &text)
{
    std::FILE *f = std::fopen(path.c_str(), "w");
    if (f == nullptr)
        return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

// The file's contents; "<missing>" when it cannot be opened.
inline std::string ReadFile(const std::string &path)
{
    std::FILE *f = std::fopen(path.c_str(), "r");
    if (f == nullptr)
        return "<missing>";
    std::string text;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    std::fclose(f);
    return text;
}

#endif
