// One BSD socket, addressed in a path-name form (local sockets, selected by
// the port -1) or an internet form (host name and port).
//
// Sockets stay blocking and no socket option is set. A SOCK owns its
// descriptor and closes it in its destructor; descriptors passed as nsid, and
// those that accept returns, belong to the caller and are never closed here.
// Failures of creation, connecting and binding are reported through ErrMsg.
#ifndef SOCK_H
#define SOCK_H

#include <netinet/in.h>
#include <sys/socket.h>

// The backlog that listen requests.
const int BACKLOG_NUM = 5;

// The path-name form keeps its path in the 14-byte data field of a generic
// sockaddr: at most 13 characters and the NUL.
const int SOCK_PATH_MAX = 13;

class SOCK {
    int sid;      // descriptor, -1 when creation failed
    int domain;   // 1 AF_UNIX (path-name form) or 2 AF_INET (internet form)
    int socktype; // 1 SOCK_STREAM or 2 SOCK_DGRAM
    int rc;       // result of the last recorded system call

    int constr_name(sockaddr_in& addr, const char* hostnm, int port);
    int constr_name(sockaddr& addr, const char* Pathnm);
    char* ip2name(in_addr in);

public:
    int fd() { return sid; }
    int good() { return sid >= 0 ? 1 : 0; }
    int bind(const char* name, int port);
    int listen(int);
    int accept(char* name, int* port_p);
    int connect(const char* hostnm, int port);
    int write(const char* buf, int len, int flag, int nsid);
    int write_msg(char* buf, int len, int flag, int nsid);
    int read(char* buf, int len, int flag, int nsid);
    int read_msg(char* buf, int len, int flag, int nsid);
    int writeto(const char* buf, int len, int flag, const char* name, const int port, int nsid);
    int readfrom(char* buf, int len, int flag, char* name, int* port_p, int nsid);
    int shutdown(int mode) { return ::shutdown(sid, mode); }

    SOCK(int dom, int type, int protocol);
    ~SOCK();

    SOCK(const SOCK&) = delete;
    SOCK& operator=(const SOCK&) = delete;
};

#endif
