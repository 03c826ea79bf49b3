// Lines for the systemd journal: its priority prefixes, and the operator's
// lines of the client on standard error.
//
// When a stream is connected to the journal (systemd sets JOURNAL_STREAM to
// "<device>:<inode>" of the stream it gives the service; the stream's own
// fstat must match), a line that begins with "<N>" is stored with priority N
// and the prefix removed. Anywhere else nothing is added, byte for byte.
#ifndef JOURNAL_H
#define JOURNAL_H

#include <cstdio>

enum JOURNAL_PRIORITY {
    PRIO_CRIT = 2,    // a failure that ends the program: a fatal error entry
    PRIO_ERR = 3,     // a failure: an error entry, a program that failed
    PRIO_WARNING = 4, // a decision not taken, a switch that did not take
    PRIO_NOTICE = 5,  // a switch program started
    PRIO_INFO = 6     // what a plain line gets
};

// Every operator line begins with the program's tag, a colon and a blank
// ("attnwatch: "); the program writes no other line that begins with them
// (peer text that would is escaped, see EscapePeerLine), so a reader can
// take such a line as the program's own. A program sets its tag once at
// start, before its first operator line; one that sets none writes its
// operator lines without a tag.
void SetOperatorTag(const char* tag);
// The tag and its colon ("attnwatch:"), "" while none is set.
const char* OperatorWord();

// True when f's descriptor is the stream JOURNAL_STREAM names. Looked up at
// each call: cheap, and right when a test changes the environment.
bool StreamIsJournal(FILE* f);

// "<N>" when f is the journal, "" otherwise.
const char* JournalPrefix(FILE* f, JOURNAL_PRIORITY prio);

// Writes text to f with the prefix before every line of it, when f is the
// journal, so that each line of a multi-line entry keeps the priority;
// otherwise writes it unchanged. The text is written with one call of
// fwrite when it fits a line buffer, so that a line is never torn.
void WriteWithPriority(FILE* f, JOURNAL_PRIORITY prio, const char* text);

// Room for the text of an operator line, its NUL included; a longer one is
// cut.
enum { OPERATOR_TEXT_MAX = 1024 };

// One whole line "<tag>: <text>\n" on standard error, with the prefix
// when standard error is the journal. printf-style; the text's control
// characters (a newline in a path of a setting, say) go out in the escaped
// form of peer text, so that the line stays one line.
void OperatorLine(JOURNAL_PRIORITY prio, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

#endif
