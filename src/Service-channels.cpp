// The four channel logs: RS232, network, server control and server messages.
// Each writer holds its channel's lock for the whole entry, rotation
// included; a rotation's failure reports go through ErrMsg and so take
// mtx_errlog inside the channel's lock, never the other way round.
#include "Service.h"

#include "Service-private.h"

FILE* Rs232LogFile = nullptr;
FILE* NetworkLogFile = nullptr;
FILE* ControlLogFile = nullptr;
FILE* ServerLogFile = nullptr;

pthread_mutex_t mtx_rs232 = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t mtx_netsrv = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t mtx_ctllog = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t mtx_srvlog = PTHREAD_MUTEX_INITIALIZER;

// Within a table all rows have one width (trailing blanks are printed), so
// what follows the category starts in one column for every kind.
char rs232_str[2][32] = {
    "RS232 COMMAND. ",
    "RS232 ANSWER.  ",
};
char net_str[1][32] = {
    "NETWORK.",
};
char ctl_str[2][32] = {
    "SERVER COMMAND. ",
    "SERVER ANSWER.  ",
};
char evt_str[1][32] = {
    "SERVER MESSAGE. ",
};

enum { KIND_COMMAND = 0, KIND_ANSWER = 1, KIND_EVENT = 0 };

static LOG_CHANNEL rs232 = LOG_CHANNEL_INIT(mtx_rs232, Rs232LogFile, "rs232.log", "rs232.bak", ErrMsg);
static LOG_CHANNEL netsrv = LOG_CHANNEL_INIT(mtx_netsrv, NetworkLogFile, "netsrv.log", "netsrv.bak", ErrMsg);
static LOG_CHANNEL ctllog = LOG_CHANNEL_INIT(mtx_ctllog, ControlLogFile, "srvctrl.log", "srvctrl.bak", ErrMsg);
static LOG_CHANNEL srvlog = LOG_CHANNEL_INIT(mtx_srvlog, ServerLogFile, "rdsrv.log", "rdsrv.bak", ErrMsg);

// The channels carry a peer's traffic: the message and the option text (a
// peer's name, its command or answer) go out in the escaped form of peer
// text, so that a newline in them cannot forge an entry.

// "[time] category\nmsg <opt>\n\n", then the checks of an entry.
static void WriteTaggedEntry(LOG_CHANNEL* ch, const char* category, const char* msg, const char* opt)
    REQUIRES(ch->lock)
{
    char strTM[TIME_TEXT_SIZE];
    MakeTimeText(strTM);
    FILE* hF = BeginEntry(ch);
    fprintf(hF, "[%s %s\n", strTM, category);
    PutPeerText(hF, msg);
    fputs(" <", hF);
    PutPeerText(hF, OptText(opt));
    fputs(">\n\n", hF);
    EndEntry(ch);
}

static void _Rs232_Log_Msg(int type, const char* msg, const char* opt)
{
    rs232.lock.Lock();
    WriteTaggedEntry(&rs232, rs232_str[type], msg, opt);
    rs232.lock.Unlock();
}

static inline void _Netrd_Log_Msg(int type, const char* msg, const char* opt)
{
    netsrv.lock.Lock();
    WriteTaggedEntry(&netsrv, net_str[type], msg, opt);
    netsrv.lock.Unlock();
}

// "[time] category from opt\nmsg\n\n" for a command, "... to opt ..." for
// an answer: the peer stands on the first line, the message alone on the
// second.
static void _Cntrl_Log_Msg(int type, const char* msg, const char* opt)
{
    ctllog.lock.Lock();
    char strTM[TIME_TEXT_SIZE];
    MakeTimeText(strTM);
    FILE* hF = BeginEntry(&ctllog);
    if (type == KIND_COMMAND) {
        fprintf(hF, "[%s %s from ", strTM, ctl_str[KIND_COMMAND]);
    } else {
        fprintf(hF, "[%s %s to ", strTM, ctl_str[KIND_ANSWER]);
    }
    PutPeerText(hF, OptText(opt));
    fputc('\n', hF);
    PutPeerText(hF, msg);
    fputs("\n\n", hF);
    EndEntry(&ctllog);
    ctllog.lock.Unlock();
}

static inline void _Event_Log_Msg(int type, const char* msg, const char* opt)
{
    srvlog.lock.Lock();
    WriteTaggedEntry(&srvlog, evt_str[type], msg, opt);
    srvlog.lock.Unlock();
}

void Cmd232Msg(const char* msg, const char* opt)
{
    _Rs232_Log_Msg(KIND_COMMAND, msg, opt);
}

void Ans232Msg(const char* msg, const char* opt)
{
    _Rs232_Log_Msg(KIND_ANSWER, msg, opt);
}

void EvtNetMsg(const char* msg, const char* opt)
{
    _Netrd_Log_Msg(KIND_EVENT, msg, opt);
}

void CtlCmdMsg(const char* msg, const char* opt)
{
    _Cntrl_Log_Msg(KIND_COMMAND, msg, opt);
}

void CtlAnsMsg(const char* msg, const char* opt)
{
    _Cntrl_Log_Msg(KIND_ANSWER, msg, opt);
}

void EvtInfMsg(const char* msg, const char* opt)
{
    _Event_Log_Msg(KIND_EVENT, msg, opt);
}
