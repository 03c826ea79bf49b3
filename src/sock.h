// One BSD socket, addressed in a path-name form (local sockets, selected by
// the port -1) or an internet form (host name and port).
//
// Sockets stay blocking and no socket option is set. A SOCK owns its
// descriptor and closes it in its destructor; descriptors passed as nsid, and
// those that accept returns, belong to the caller and are never closed here.
// Failures of creation, connecting and binding are reported through ErrMsg.
#ifndef SOCK_H
#define SOCK_H

#include <cstddef>

#include <netinet/in.h>
#include <sys/socket.h>

// The backlog that listen requests.
const int BACKLOG_NUM = 5;

// The path-name form keeps its path in the 14-byte data field of a generic
// sockaddr: at most 13 characters and the NUL. connect, bind and writeto
// refuse a longer or null path with an error-log entry naming it and -1;
// accept and readfrom cut a peer's path to the 14 bytes of that field.
const int SOCK_PATH_MAX = 13;

// What the constructor takes, named: the family selects the address form,
// the type the kind of transfer. The numbers are the system's, which the
// members domain and socktype record.
enum SOCK_FAMILY {
    SOCK_FAMILY_PATH = AF_UNIX,    // 1: local sockets, the path-name form
    SOCK_FAMILY_INTERNET = AF_INET // 2: TCP and UDP, the internet form
};
enum SOCK_TYPE {
    SOCK_TYPE_STREAM = SOCK_STREAM,  // 1
    SOCK_TYPE_DATAGRAM = SOCK_DGRAM  // 2
};
// The protocol argument: the family's and type's own protocol.
const int SOCK_PROTOCOL_DEFAULT = 0;
static_assert(SOCK_FAMILY_PATH == 1 && SOCK_FAMILY_INTERNET == 2, "the families as the members record them");
static_assert(SOCK_TYPE_STREAM == 1 && SOCK_TYPE_DATAGRAM == 2, "the types as the members record them");

// The receive buffer of a SOCK's own stream: one receive takes up to this
// many bytes, whatever of them the socket holds at that moment, and read and
// read_msg cut the caller's records from them. 64 KiB is some 130 small
// frames (HTotal 100, one channel) or 15 of the largest, so that one system
// call serves many records while the buffer still fits the cache; a read of
// this many bytes or more receives straight into the caller's buffer.
const int SOCK_RECV_ROOM = 65536;

// An address in one of the two forms, as built for one call (sock.cpp).
struct SOCK_ADDR;

// A wait that read and read_msg make before every receive of the object's
// own stream, given that descriptor: 0 lets the receive go ahead, -1 fails
// it as a receive that returned -1 would fail (errno as the wait left it).
// It lets a caller keep a time limit over a whole message, also one that
// stops halfway, while the socket stays blocking and without options.
typedef int (*SOCK_WAIT)(int fd);

class SOCK {
    int sid;      // descriptor, -1 when creation failed
    int domain;   // a SOCK_FAMILY: 1 AF_UNIX (path-name form) or 2 AF_INET (internet form)
    int socktype; // a SOCK_TYPE: 1 SOCK_STREAM or 2 SOCK_DGRAM
    int rc;       // result of the last recorded system call
    // Bytes of the own descriptor's stream received and not yet taken by a
    // read: rbuf[rhead] to rbuf[rtail - 1]. Only read and read_msg on the
    // object's own descriptor (nsid -1, or sid itself) use them; the
    // transfers of a descriptor passed as nsid, and the datagram operations,
    // receive straight from the system as before.
    int rhead;
    int rtail;
    char rbuf[SOCK_RECV_ROOM];
    SOCK_WAIT wait; // before each receive of the own stream; null: none


    int constr_name(sockaddr_in& addr, const char* hostnm, int port);
    int constr_name(sockaddr& addr, const char* Pathnm);
    char* ip2name(in_addr in);
    // Builds the address of name in the form that port selects (-1: the
    // path-name form) with the matching constr_name; returns its length, or
    // -1 when it cannot be built.
    int constr_addr(SOCK_ADDR& addr, const char* name, int port);
    // fd is the object's own stream, the one the buffer serves.
    bool own_stream(int fd) const;
    // Moves up to want buffered bytes to the caller; returns how many.
    int take_buffered(char* to, int want);
    // One receive into the empty buffer; its result, as recv gives it.
    int fill_buffer(int flag);
    // One byte of the stream on fd, from the buffer when fd is the own one.
    int take_byte(char* to, int fd, int flag);
    // One receive of at most n bytes of the own stream, after the wait.
    int recv_own(char* to, int n, int flag);

public:
    int fd() { return sid; }
    int good() { return sid >= 0 ? 1 : 0; }
    int bind(const char* name, int port);
    int listen(int);
    // name null: no peer name is wanted. Otherwise port_p selects the form:
    // null or -1 the path-name form (name: the peer's path, at most 14 bytes
    // and a NUL, room 15; empty for an unnamed peer; *port_p untouched), any
    // other value the internet form (name: the dotted address, room 128,
    // NUL-filled; *port_p: the peer's port in host order). The descriptor
    // returned belongs to the caller.
    int accept(char* name, int* port_p);
    int connect(const char* hostnm, int port);
    int write(const char* buf, int len, int flag, int nsid);
    int write_msg(char* buf, int len, int flag, int nsid);
    // read and read_msg on the own descriptor take from the receive buffer
    // first and, when it runs dry, refill it with one receive of whatever
    // has arrived (never waiting for more than the request still lacks), so
    // that they return, fail and leave the stream exactly as the receive
    // loop of one call per need would: a read returns len once len bytes
    // have arrived, 0 when the peer closed first and -1 on an error (EINTR
    // included), with the bytes already taken left in buf; read_msg leaves
    // what follows the terminator for the next read. A flag other than 0
    // is handed to receives of exactly the missing count, as it was before
    // the buffer, and never fills the buffer.
    int read(char* buf, int len, int flag, int nsid);
    int read_msg(char* buf, int len, int flag, int nsid);
    // The bytes of the own stream that the buffer holds and no read has
    // taken yet: a read of up to this many returns without a system call,
    // so a wait for the socket to become readable must not be made first.
    size_t buffered() const { return (size_t)(rtail - rhead); }
    // Installs the wait before each receive of the own stream (null: none,
    // as after construction). A wait that says no makes the read or
    // read_msg return -1 with rc -1, the bytes it took left in buf.
    void set_wait(SOCK_WAIT w) { wait = w; }
    // port -1: name is the peer's path; otherwise its host name, null for
    // this machine's node name ("localhost" should uname fail). Successive
    // sends advance through buf by the bytes already sent.
    int writeto(const char* buf, int len, int flag, const char* name, const int port, int nsid);
    // Receives until len bytes have arrived; successive datagrams fill buf
    // one after the other, and the sender named is that of the last one.
    // port_p selects the form as for accept. Whenever a count is returned,
    // name (unless null) holds a NUL-terminated text:
    //   path-name form: the sender's path, as accept delivers it (room 15);
    //   internet form: the sender's official host name, or its dotted
    //   address when it has no reverse name; room 128 bytes, NUL-filled, a
    //   longer host name cut to 127 characters. *port_p: the sender's port.
    // len 0 or less receives nothing and returns 0; no sender is known, so
    // name becomes the empty text and *port_p stays as it was. A failed
    // receive leaves name and *port_p as they were.
    int readfrom(char* buf, int len, int flag, char* name, int* port_p, int nsid);
    int shutdown(int mode) { return ::shutdown(sid, mode); }

    SOCK(int dom, int type, int protocol);
    ~SOCK();

    SOCK(const SOCK&) = delete;
    SOCK& operator=(const SOCK&) = delete;
};

#endif
