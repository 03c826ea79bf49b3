// The journal's priority prefixes and the operator's lines (see journal.h).
#include "journal.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>

#include "peertext.h"

namespace {

// Indexed by the priority number itself: PRIO_ERR, which is 3, picks "<3>".
const char* const PREFIXES[] = {"<0>", "<1>", "<2>", "<3>", "<4>", "<5>", "<6>", "<7>"};

// The program's tag with its colon.
std::string operator_word;

// JOURNAL_STREAM is "<device>:<inode>", both decimal.
bool ParseJournalStream(const char* v, unsigned long long* dev, unsigned long long* ino)
{
    if (v == nullptr || *v == '\0')
        return false;
    char* end;
    *dev = strtoull(v, &end, 10);
    // strtoull leaves end at its start when it finds no digits, so ":5" is refused here and "5:"
    // at the return below.
    if (end == v || *end != ':')
        return false;
    const char* second = end + 1;
    *ino = strtoull(second, &end, 10);
    return end != second && *end == '\0';
}

} // namespace

bool StreamIsJournal(FILE* f)
{
    unsigned long long dev, ino;
    if (f == nullptr || !ParseJournalStream(getenv("JOURNAL_STREAM"), &dev, &ino))
        return false;
    int fd = fileno(f);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0)
        return false;
    // An inode number is unique only within its device, so both numbers must match.
    return (unsigned long long)st.st_dev == dev && (unsigned long long)st.st_ino == ino;
}

const char* JournalPrefix(FILE* f, JOURNAL_PRIORITY prio)
{
    // The mask keeps the index inside the eight entries.
    return StreamIsJournal(f) ? PREFIXES[prio & 7] : "";
}

void WriteWithPriority(FILE* f, JOURNAL_PRIORITY prio, const char* text)
{
    const char* prefix = JournalPrefix(f, prio);
    if (*prefix == '\0') {
        fputs(text, f);
        return;
    }
    std::string out;
    bool line_start = true;
    // The prefix waits for the first character of a line, so "a\nb\n" at priority 4 becomes
    // "<4>a\n<4>b\n", with no bare prefix after the last newline.
    for (const char* p = text; *p != '\0'; p++) {
        if (line_start)
            out += prefix;
        out += *p;
        line_start = *p == '\n';
    }
    fwrite(out.data(), 1, out.size(), f);
}

void SetOperatorTag(const char* tag)
{
    operator_word = std::string(tag) + ":";
}

// The pointer is good only until the next SetOperatorTag, which replaces the string behind it.
const char* OperatorWord()
{
    return operator_word.c_str();
}

void OperatorLine(JOURNAL_PRIORITY prio, const char* fmt, ...)
{
    char body[OPERATOR_TEXT_MAX];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(body, sizeof body, fmt, ap);
    va_end(ap);
    std::string line = JournalPrefix(stderr, prio);
    if (!operator_word.empty()) {
        line += operator_word;
        line += ' ';
    }
    // Only the body is escaped; the newline added after it stays a real one and ends the line.
    AppendPeerText(&line, body);
    line += '\n';
    fwrite(line.data(), 1, line.size(), stderr);
    fflush(stderr);
}
