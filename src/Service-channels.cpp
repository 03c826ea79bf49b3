// The four channel logs: RS232, network, server control and server messages.
// Each writer holds its channel's lock for the whole entry, rotation
// included; a rotation's failure reports go through ErrMsg and so take
// mtx_errlog inside the channel's lock, never the other way round.
#include "Service.h"

#include <string>

#include "Service-private.h"
#include "peertext.h"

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
// text, so that a newline in them cannot forge an entry. Traffic is no
// failure: on the journal its entries are information.

// "[time] category\nmsg <opt>\n\n".
static std::string TaggedEntry(const char* category, const char* msg, const char* opt)
{
    char strTM[TIME_TEXT_SIZE];
    MakeTimeText(strTM);
    std::string entry = "[";
    entry += strTM;
    entry += ' ';
    entry += category;
    entry += '\n';
    AppendPeerText(&entry, msg);
    entry += " <";
    AppendPeerText(&entry, OptText(opt));
    entry += ">\n\n";
    return entry;
}

// One entry, then the size check of a file entry.
static void PutChannelEntry(LOG_CHANNEL* ch, const std::string& entry) REQUIRES(ch->lock)
{
    if (WriteEntry(ch, PRIO_INFO, entry, nullptr)) {
        EndEntry(ch);
    }
}

static void WriteTaggedEntry(LOG_CHANNEL* ch, const char* category, const char* msg, const char* opt)
    REQUIRES(ch->lock)
{
    PutChannelEntry(ch, TaggedEntry(category, msg, opt));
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
    std::string entry = "[";
    entry += strTM;
    entry += ' ';
    entry += type == KIND_COMMAND ? ctl_str[KIND_COMMAND] : ctl_str[KIND_ANSWER];
    entry += type == KIND_COMMAND ? " from " : " to ";
    AppendPeerText(&entry, OptText(opt));
    entry += '\n';
    AppendPeerText(&entry, msg);
    entry += "\n\n";
    PutChannelEntry(&ctllog, entry);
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
