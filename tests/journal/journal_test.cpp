// StreamIsJournal, WriteWithPriority and OperatorLine against a file that
// JOURNAL_STREAM names (its device and inode, as systemd names the stream
// it gives a service), and against every way it can name something else.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "files.h"
#include "journal.h"

namespace {

// Gives the device and inode of f in decimal, joined by a colon, the form JOURNAL_STREAM uses. An
// fstat that fails gives "", which the first test rules out before it builds its cases.
std::string StreamId(FILE* f)
{
    struct stat st;
    if (fstat(fileno(f), &st) != 0)
        return "";
    return std::to_string((unsigned long long)st.st_dev) + ":" + std::to_string((unsigned long long)st.st_ino);
}

// Each test gets two open files, so that JOURNAL_STREAM can name the one written to or a different
// real one. The variable belongs to the whole process, so its earlier state is put back after each
// test.
class Journal : public ::testing::Test {
protected:
    void SetUp() override
    {
        file = fopen(dir.File("stream").c_str(), "w+");
        ASSERT_NE(file, nullptr);
        other = fopen(dir.File("other").c_str(), "w+");
        ASSERT_NE(other, nullptr);
        // The text is copied into old_value because a later setenv or unsetenv may invalidate the
        // pointer getenv returned. had_old keeps a variable that was unset apart from one set to
        // "".
        const char* old = getenv("JOURNAL_STREAM");
        had_old = old != nullptr;
        if (had_old)
            old_value = old;
    }
    void TearDown() override
    {
        if (had_old)
            setenv("JOURNAL_STREAM", old_value.c_str(), 1);
        else
            unsetenv("JOURNAL_STREAM");
        fclose(file);
        fclose(other);
    }
    // Flushes first, since text still in the stdio buffer would be missing from a read by path.
    // Returns everything written since the test began, not just the latest call's text.
    std::string Written()
    {
        fflush(file);
        return ts::ReadFile(dir.File("stream"));
    }

    ts::TempDir dir{"journal-"};
    FILE* file = nullptr;
    FILE* other = nullptr;
    bool had_old = false;
    std::string old_value;
};

TEST_F(Journal, OnlyTheStreamNamedIsTheJournal)
{
    std::string id = StreamId(file);
    ASSERT_NE(id, "");
    // The malformed values are built from this file's real numbers, so only their form can make
    // them fail: device 2049 and inode 77 give "204977", "2049;77" and "2049:".
    std::string dev = id.substr(0, id.find(':'));
    std::string ino = id.substr(id.find(':') + 1);
    struct Case {
        const char* what;
        bool set;
        std::string value;
        bool journal;
    } cases[] = {
        {"unset", false, "", false},
        {"empty", true, "", false},
        {"this file", true, id, true},
        {"another file", true, StreamId(other), false},
        {"no colon", true, dev + ino, false},
        {"semicolon for the colon", true, dev + ";" + ino, false},
        {"blank for the colon", true, dev + " " + ino, false},
        {"device alone", true, dev, false},
        {"no inode", true, dev + ":", false},
        {"trailing text", true, id + "x", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.set)
            setenv("JOURNAL_STREAM", c.value.c_str(), 1);
        else
            unsetenv("JOURNAL_STREAM");
        EXPECT_EQ(StreamIsJournal(file), c.journal);
        EXPECT_EQ(std::string(JournalPrefix(file, PRIO_ERR)), c.journal ? "<3>" : "");
    }
}

// Every line of a text carries the prefix in the journal, none elsewhere.
TEST_F(Journal, EveryLineOfATextCarriesThePriority)
{
    setenv("JOURNAL_STREAM", StreamId(file).c_str(), 1);
    WriteWithPriority(file, PRIO_WARNING, "first\nsecond\n");
    WriteWithPriority(file, PRIO_NOTICE, "third\n");
    EXPECT_EQ(Written(), "<4>first\n<4>second\n<5>third\n");
    // The same open file stops counting as the journal once the variable names another, so the
    // answer must follow the environment at each call.
    setenv("JOURNAL_STREAM", StreamId(other).c_str(), 1);
    WriteWithPriority(file, PRIO_ERR, "plain\n");
    EXPECT_EQ(Written(), "<4>first\n<4>second\n<5>third\nplain\n");
}

// OperatorLine writes on standard error: the test points descriptor 2 at
// the file for the call.
TEST_F(Journal, OperatorLineOnStandardError)
{
    fflush(stderr);
    int saved = dup(2);
    ASSERT_GE(saved, 0);
    // Descriptor 2 now shares the file's device and inode, so stderr itself matches the StreamId
    // set below.
    ASSERT_EQ(dup2(fileno(file), 2), 2);
    SetOperatorTag("attnwatch");
    setenv("JOURNAL_STREAM", StreamId(file).c_str(), 1);
    OperatorLine(PRIO_ERR, "run ended: %s", "a read failed between frames: Connection reset by peer");
    unsetenv("JOURNAL_STREAM");
    OperatorLine(PRIO_NOTICE, "run ended: %s", "stopped by SIGTERM");
    // A path from a setting with a newline in it stays on its line.
    setenv("JOURNAL_STREAM", StreamId(file).c_str(), 1);
    // At the start of a line, "<0>" would read as a priority of its own. The newline must come out
    // as a backslash and an n.
    OperatorLine(PRIO_NOTICE, "starting switch-in program %s: level", "/bin/on\n<0>attnwatch: forged");
    // Must come before descriptor 2 is restored, or text still buffered would go to the original
    // standard error.
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    EXPECT_EQ(Written(), "<3>attnwatch: run ended: a read failed between frames: Connection reset by peer\n"
                         "attnwatch: run ended: stopped by SIGTERM\n"
                         "<5>attnwatch: starting switch-in program /bin/on\\n<0>attnwatch: forged: level\n");
}

} // namespace
