// The client's waits for the server, with the dialogue's two clocks.
//
// The answer clock: from the connection to the first parameter block (the
// answer text, the echo of the registration, the first "PARAM..."), the
// server has ATTNWATCH_ANSWER_TIMEOUT seconds; a server that accepts and
// never answers then ends the run instead of holding it (and a service
// manager's start) for ever.
//
// The silence watch: once the first parameter block has come, a server
// whose connection lives but that sends no frame and no suspension for
// ATTNWATCH_SILENCE_WARN seconds is said once on standard error (warning)
// and in the service manager's status, and the all-clear comes with the
// next frame. After a suspension ("SSPND...") the silence is the server's
// announced choice: no warning until the next frame.
//
// Between messages the client waits through AwaitServer, which asks the
// socket for the bytes it holds first, so that it never waits for what has
// arrived already. Inside a message the socket itself makes the same wait
// before each of its receives (AwaitServerBytes, installed as the socket's
// wait): a server that stops halfway through a message meets the answer
// clock, or the silence watch, as one that stops between messages does.
// Times are on the monotonic clock. One thread: the run's.
#ifndef SERVERWAIT_H
#define SERVERWAIT_H

#include "settings.h"
#include "sock.h"

enum SERVER_WAIT {
    SERVER_READY,      // bytes to read, or the connection's end or failure, which the read tells
    SERVER_NO_ANSWER,  // the answer clock ran out before the first parameter block
    SERVER_STOPPED     // a stop request interrupted the wait
};

// The connection is there: the answer clock starts; no silence is watched.
void ServerWaitConnected(const TIME_SETTING& answer, const TIME_SETTING& silence);
// A parameter block has come whole: the first stops the answer clock and
// starts the silence watch.
void ServerWaitParameterBlock();
// A data frame has come whole: a silence that was said is over (its line
// and status), and the silence watch starts afresh.
void ServerWaitFrame();
// The server suspended the transmission: no warning until the next frame.
void ServerWaitSuspended();

// Waits until the server's next message can be read from s, within the
// answer clock or with the silence watch, whichever is in force.
SERVER_WAIT AwaitServer(SOCK* s);

// The same wait as the socket's wait before a receive of fd: 0 to
// receive; -1 with errno ETIMEDOUT when the answer clock ran out, EINTR on
// a stop request.
int AwaitServerBytes(int fd);

// True once a wait has ended at the answer clock: a read that failed then
// failed because the server did not answer in time, whatever its error.
bool ServerAnswerRanOut();

// The text of the answer clock's setting, for the line that ends the run.
const char* AnswerTimeoutText();

#endif
