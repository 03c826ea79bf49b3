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

// "[time] category\nmsg <opt>\n\n", then the size check while a file is open.
static void WriteTaggedEntry(FILE** stream, const char* category, const char* msg,
                             const char* opt, const char* liveName, const char* backupName)
{
    char strTM[TIME_TEXT_SIZE];
    MakeTimeText(strTM);
    fprintf(EntryStream(*stream), "[%s %s\n%s <%s>\n\n", strTM, category, msg, OptText(opt));
    if (*stream != nullptr) {
        RotateIfFull(stream, liveName, backupName, ErrMsg);
    }
}

static void _Rs232_Log_Msg(int type, const char* msg, const char* opt)
{
    pthread_mutex_lock(&mtx_rs232);
    WriteTaggedEntry(&Rs232LogFile, rs232_str[type], msg, opt, "rs232.log", "rs232.bak");
    pthread_mutex_unlock(&mtx_rs232);
}

static inline void _Netrd_Log_Msg(int type, const char* msg, const char* opt)
{
    pthread_mutex_lock(&mtx_netsrv);
    WriteTaggedEntry(&NetworkLogFile, net_str[type], msg, opt, "netsrv.log", "netsrv.bak");
    pthread_mutex_unlock(&mtx_netsrv);
}

// The peer (opt) stands on the first line after "from" or "to"; the message
// stands alone on the second.
static void _Cntrl_Log_Msg(int type, const char* msg, const char* opt)
{
    pthread_mutex_lock(&mtx_ctllog);
    char strTM[TIME_TEXT_SIZE];
    MakeTimeText(strTM);
    FILE* hF = EntryStream(ControlLogFile);
    if (type == KIND_COMMAND) {
        fprintf(hF, "[%s %s from %s\n%s\n\n", strTM, ctl_str[KIND_COMMAND], OptText(opt), msg);
    } else {
        fprintf(hF, "[%s %s to %s\n%s\n\n", strTM, ctl_str[KIND_ANSWER], OptText(opt), msg);
    }
    if (ControlLogFile != nullptr) {
        RotateIfFull(&ControlLogFile, "srvctrl.log", "srvctrl.bak", ErrMsg);
    }
    pthread_mutex_unlock(&mtx_ctllog);
}

static inline void _Event_Log_Msg(int type, const char* msg, const char* opt)
{
    pthread_mutex_lock(&mtx_srvlog);
    WriteTaggedEntry(&ServerLogFile, evt_str[type], msg, opt, "rdsrv.log", "rdsrv.bak");
    pthread_mutex_unlock(&mtx_srvlog);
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
