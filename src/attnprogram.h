// Starting an attenuator program: by its path alone, as the command
// interpreter would run it, in a process group of its own, with a time
// limit, without the client's registration password, and with a record of
// a failure.
#ifndef ATTNPROGRAM_H
#define ATTNPROGRAM_H

// Starts an attenuator program by its path alone (a file without a "#!"
// line through /bin/sh, the path its one argument) in a process group of its
// own, with ATTNWATCH_PASS removed from its environment, and waits for it.
// A program that cannot be started gets one error entry; one still running
// after limit_s seconds (ATTNWATCH_ATTN_TIMEOUT) is ended with its group (SIGTERM, then
// SIGKILL once the program has gone or after a grace of 2 s) and gets one;
// one that exits with a status other than 0 or dies by a signal gets one and
// a line on standard error. A program that cannot be started, and one
// ended at its time limit, get the line on standard error too. 0 once the
// program has run (whatever its end), -1 when it did not start.
int StartAttnProgram(const char* path, double limit_s);

// Once the registration has been read from the settings: the process is
// made not dumpable and the value of ATTNWATCH_PASS wiped in its
// environment block, so that an attenuator program under the same account
// finds no password in /proc/<attnwatch pid>/environ or mem.
void KeepPasswordFromPrograms();

#endif
