// The socket wrapper SOCK: one blocking BSD socket, addressed by a path name
// (local sockets, port -1) or by a host name and a port.

#include "sock.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "Service.h"

namespace {

// A message longer than this is refused by write_msg: the peers keep their
// messages in 8192-byte buffers.
const int MSG_MAX = 8191;

// Room of the internet-form name that accept and readfrom deliver.
const int INET_NAME_ROOM = 128;

// Both address structures are offered to the system with this length.
const socklen_t ADDR_LEN = 16;

// The family field takes the low 16 bits of the constructor's domain.
sa_family_t FamilyOf(int dom)
{
    return (sa_family_t)(dom & 0xFFFF);
}

// The descriptor a transfer uses: the caller's, or -1 for the object's own.
int Descriptor(int nsid, int sid)
{
    return nsid == -1 ? sid : nsid;
}

// Path-name form selected by a null port pointer or a pointed-to -1.
bool PathForm(const int* port_p)
{
    return port_p == nullptr || *port_p == -1;
}

// Stores the peer's path name from a generic address that the system filled
// with alen bytes: at most the 14 bytes of sa_data, ending at the first NUL,
// then a NUL. name needs 15 bytes.
void StorePathName(char* name, const sockaddr& addr, socklen_t alen)
{
    const socklen_t head = (socklen_t)offsetof(sockaddr, sa_data);
    size_t avail = 0;
    if (alen > head)
        avail = (size_t)(alen - head);
    if (avail > sizeof addr.sa_data)
        avail = sizeof addr.sa_data;
    size_t n = 0;
    while (n < avail && addr.sa_data[n] != '\0')
        n++;
    memcpy(name, addr.sa_data, n);
    name[n] = '\0';
}

// Copies a text into an internet-form name of 128 bytes, NUL-filled; a
// longer text is cut so that the last byte stays a NUL.
void StoreInetName(char* name, const char* text)
{
    strncpy(name, text, INET_NAME_ROOM);
    name[INET_NAME_ROOM - 1] = '\0';
}

// The loop of every transfer: step(done, left) moves at most left bytes
// after the done ones already moved, until len bytes have moved or a call
// returns 0 or less, which is returned at once. rc records each call's
// result.
template <typename Step>
int TransferLoop(int len, int& rc, Step step)
{
    int nByte = 0;
    while (len > 0) {
        int n = step(nByte, len);
        rc = n;
        if (n <= 0)
            return n;
        nByte += n;
        len -= n;
    }
    return nByte;
}

} // namespace

// Both forms side by side, zero-filled; sa points at the one in use.
struct SOCK_ADDR {
    sockaddr any;   // path-name form
    sockaddr_in in; // internet form
    sockaddr* sa;
    int len; // what constr_name returned
};

SOCK::SOCK(int dom, int type, int protocol)
{
    socktype = type;
    domain = dom;
    rc = 0;
    rhead = 0;
    rtail = 0;
    wait = nullptr;
    sid = ::socket(dom, type | SOCK_CLOEXEC, protocol);
    if (sid < 0) {
        int ec = errno;
        sid = -1;
        ErrMsg(str_error_in_socket, nullptr, ec);
    }
}

SOCK::~SOCK()
{
    if (good()) {
        ::shutdown(sid, SHUT_RDWR);
        ::close(sid);
    }
}

int SOCK::constr_name(sockaddr_in& addr, const char* hostnm, int port)
{
    addr.sin_family = FamilyOf(domain);
    if (hostnm == nullptr) {
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
    } else {
        // The resolver's result lives in its own storage; the address is
        // copied out at once.
        hostent* he = gethostbyname(hostnm);
        if (he == nullptr || he->h_addrtype != AF_INET || he->h_length != 4 ||
            he->h_addr_list == nullptr || he->h_addr_list[0] == nullptr)
            return -1;
        memcpy(&addr.sin_addr.s_addr, he->h_addr_list[0], 4);
    }
    addr.sin_port = htons((uint16_t)(port & 0xFFFF));
    return (int)sizeof(sockaddr_in);
}

// The path lives in the 14-byte sa_data of a generic sockaddr, so it may
// have at most 13 characters and its NUL. A longer or missing path is
// refused here, before anything is copied, and never cut into another path.
int SOCK::constr_name(sockaddr& addr, const char* Pathnm)
{
    if (Pathnm == nullptr || strnlen(Pathnm, SOCK_PATH_MAX + 1) > (size_t)SOCK_PATH_MAX) {
        ErrMsg("Socket path name missing or longer than 13 characters", Pathnm, -1);
        return -1;
    }
    size_t n = strlen(Pathnm);
    addr.sa_family = FamilyOf(domain);
    memcpy(addr.sa_data, Pathnm, n + 1);
    return (int)n + 3;
}

char* SOCK::ip2name(in_addr in)
{
    // inet_addr cannot tell 255.255.255.255 from its error value, so that
    // address has no name here.
    if (inet_addr(inet_ntoa(in)) == INADDR_NONE)
        return nullptr;
    hostent* he = gethostbyaddr(&in, 4, AF_INET);
    if (he == nullptr)
        return nullptr;
    if (he->h_addr_list == nullptr || he->h_addr_list[0] == nullptr)
        return nullptr;
    return he->h_name;
}

int SOCK::constr_addr(SOCK_ADDR& addr, const char* name, int port)
{
    memset(&addr, 0, sizeof addr);
    if (port == -1) {
        addr.sa = &addr.any;
        addr.len = constr_name(addr.any, name);
    } else {
        addr.sa = reinterpret_cast<sockaddr*>(&addr.in);
        addr.len = constr_name(addr.in, name, port);
    }
    return addr.len;
}

int SOCK::bind(const char* name, int port)
{
    SOCK_ADDR addr;
    int alen = constr_addr(addr, name, port);
    if (port == -1) {
        if (alen < 0) {
            rc = -1;
            return -1;
        }
        rc = ::bind(sid, addr.sa, (socklen_t)alen);
        if (rc < 0)
            ErrMsg("Error in 'bind'", nullptr, errno);
    } else {
        if (alen < 0) {
            // The system refuses the builder's length -1 with EINVAL; the
            // call is spared and its answer given here.
            rc = -1;
            errno = EINVAL;
        } else {
            rc = ::bind(sid, addr.sa, (socklen_t)alen);
            if (rc >= 0) {
                socklen_t glen = (socklen_t)alen;
                rc = ::getsockname(sid, addr.sa, &glen);
            }
        }
        if (rc < 0)
            ErrMsg("Error in 'bind or getsockname'", nullptr, errno);
    }
    if (rc == -1)
        return -1;
    if (socktype == SOCK_DGRAM)
        return rc;
    // A stream server listens as soon as it is bound; listen() widens the
    // backlog later.
    rc = ::listen(sid, 1);
    if (rc < 0)
        ErrMsg("Error in 'listen'", nullptr, errno);
    return rc;
}

int SOCK::listen(int)
{
    return ::listen(sid, BACKLOG_NUM);
}

int SOCK::accept(char* name, int* port_p)
{
    if (name == nullptr)
        return ::accept4(sid, nullptr, nullptr, SOCK_CLOEXEC);

    if (!PathForm(port_p)) {
        sockaddr_in addr;
        memset(&addr, 0, sizeof addr);
        socklen_t alen = ADDR_LEN;
        rc = ::accept4(sid, reinterpret_cast<sockaddr*>(&addr), &alen, SOCK_CLOEXEC);
        if (rc >= 0) {
            const char* text = inet_ntoa(addr.sin_addr);
            if (text != nullptr) {
                StoreInetName(name, text);
            } else {
                ErrMsg("Error in 'inet_ntoa'\n", nullptr, -1);
                StoreInetName(name, "uknown.host.addr");
            }
            *port_p = ntohs(addr.sin_port);
        }
        return rc;
    }

    sockaddr addr;
    memset(&addr, 0, sizeof addr);
    socklen_t alen = ADDR_LEN;
    rc = ::accept4(sid, &addr, &alen, SOCK_CLOEXEC);
    if (rc >= 0)
        StorePathName(name, addr, alen);
    return rc;
}

int SOCK::connect(const char* hostnm, int port)
{
    rc = -1;
    SOCK_ADDR addr;
    if (constr_addr(addr, hostnm, port) < 0) {
        // The path-name form has reported its refusal already.
        if (port != -1)
            ErrMsg("Can't resolve host IP address\n", nullptr, errno);
        return rc;
    }
    rc = ::connect(sid, addr.sa, (socklen_t)addr.len);
    if (rc < 0)
        ErrMsg("Error in 'connect'", nullptr, errno);
    return rc;
}

int SOCK::write(const char* buf, int len, int flag, int nsid)
{
    int fd = Descriptor(nsid, sid);
    return TransferLoop(len, rc, [&](int done, int left) {
        return (int)::send(fd, buf + done, (size_t)left, flag);
    });
}

int SOCK::write_msg(char* buf, int len, int flag, int nsid)
{
    if (len > MSG_MAX)
        return -1;
    // The message always ends in a NUL, the peer's read_msg stops there.
    if (len >= 1)
        buf[len - 1] = '\0';
    return write(buf, len, flag, nsid);
}

int SOCK::take_buffered(char* to, int want)
{
    int n = rtail - rhead;
    if (n > want)
        n = want;
    if (n > 0) {
        memcpy(to, rbuf + rhead, (size_t)n);
        rhead += n;
    }
    return n;
}

// A blocking receive returns as soon as anything has arrived, so a record
// whose last byte is here is never held back waiting for the buffer to fill.
int SOCK::fill_buffer(int flag)
{
    rhead = 0;
    rtail = 0;
    if (recv_own(rbuf, SOCK_RECV_ROOM, flag) > 0)
        rtail = rc;
    return rc;
}

// A wait that says no stands for the receive and fails as it would have.
int SOCK::recv_own(char* to, int n, int flag)
{
    if (wait != nullptr && wait(sid) != 0) {
        rc = -1;
        return rc;
    }
    rc = (int)::recv(sid, to, (size_t)n, flag);
    return rc;
}

// Only a stream is buffered: a datagram socket's receive takes one whole
// datagram and drops what the count leaves of it, which a buffer would
// keep. The type's low bits name it; the higher ones are creation flags.
bool SOCK::own_stream(int fd) const
{
    return fd == sid && (socktype & 0xF) == SOCK_STREAM;
}

int SOCK::read(char* buf, int len, int flag, int nsid)
{
    int fd = Descriptor(nsid, sid);
    if (!own_stream(fd) || len <= 0) {
        return TransferLoop(len, rc, [&](int done, int left) {
            return (int)::recv(fd, buf + done, (size_t)left, flag);
        });
    }
    int nByte = take_buffered(buf, len);
    while (nByte < len) {
        // The buffer is empty here: everything it held has been taken.
        int left = len - nByte;
        int n;
        if (flag != 0 || left >= SOCK_RECV_ROOM) {
            n = recv_own(buf + nByte, left, flag);
        } else {
            n = fill_buffer(flag);
            if (n > 0)
                n = take_buffered(buf + nByte, left);
        }
        if (n <= 0)
            return n;
        nByte += n;
    }
    return nByte;
}

// One byte of the stream on fd into *to: 1, or the failing receive's
// result (0: the peer closed; -1: an error).
int SOCK::take_byte(char* to, int fd, int flag)
{
    if (own_stream(fd)) {
        if (take_buffered(to, 1) == 1)
            return 1;
        if (flag == 0) {
            int n = fill_buffer(flag);
            return n > 0 ? take_buffered(to, 1) : n;
        }
        return recv_own(to, 1, flag);
    }
    rc = (int)::recv(fd, to, 1, flag);
    return rc;
}

// Each byte is taken alone, so nothing after the terminator leaves the
// stream: it stays in the system's queue or in the receive buffer.
int SOCK::read_msg(char* buf, int len, int flag, int nsid)
{
    int fd = Descriptor(nsid, sid);
    int nByte = 0;
    do {
        if (take_byte(buf + nByte, fd, flag) != 1)
            return -1;
        nByte++;
    } while (nByte < len && buf[nByte - 1] != '\0');
    buf[nByte - 1] = '\0';
    return nByte;
}

int SOCK::writeto(const char* buf, int len, int flag, const char* name, const int port, int nsid)
{
    int fd = Descriptor(nsid, sid);
    // A null name means this machine's node name. Should uname fail,
    // "localhost" keeps the datagram on this machine as the caller meant.
    char buf1[65] = "localhost";
    const char* host = name;
    if (port != -1 && host == nullptr) {
        utsname un;
        if (::uname(&un) < 0) {
            ErrMsg("Error in 'uname'", nullptr, errno);
        } else {
            snprintf(buf1, sizeof buf1, "%s", un.nodename);
        }
        host = buf1;
    }
    SOCK_ADDR addr;
    if (constr_addr(addr, host, port) < 0 && port == -1)
        return -1;
    return TransferLoop(len, rc, [&](int done, int left) {
        if (addr.len < 0) {
            // An unresolved host: the system refuses the builder's length -1
            // with EINVAL on every send; that answer is given here.
            errno = EINVAL;
            return -1;
        }
        return (int)::sendto(fd, buf + done, (size_t)left, flag, addr.sa, (socklen_t)addr.len);
    });
}

int SOCK::readfrom(char* buf, int len, int flag, char* name, int* port_p, int nsid)
{
    int fd = Descriptor(nsid, sid);
    bool path = PathForm(port_p);
    rc = 0;
    if (len <= 0) {
        // Nothing received, no sender known: an empty name, the port as it was.
        if (name != nullptr)
            name[0] = '\0';
        return 0;
    }
    sockaddr_in in;
    sockaddr any;
    memset(&in, 0, sizeof in);
    memset(&any, 0, sizeof any);
    socklen_t alen = ADDR_LEN;
    int nByte = TransferLoop(len, rc, [&](int done, int left) {
        // Each datagram names its own sender.
        sockaddr* addr = path ? &any : reinterpret_cast<sockaddr*>(&in);
        memset(addr, 0, ADDR_LEN);
        alen = ADDR_LEN;
        return (int)::recvfrom(fd, buf + done, (size_t)left, flag, addr, &alen);
    });
    // len is above 0 here: a count of 0 or less is the failing receive's.
    if (nByte <= 0)
        return nByte;
    if (path) {
        if (name != nullptr)
            StorePathName(name, any, alen);
        return nByte;
    }
    if (name != nullptr) {
        const char* host = ip2name(in.sin_addr);
        StoreInetName(name, host != nullptr ? host : inet_ntoa(in.sin_addr));
    }
    *port_p = ntohs(in.sin_port);
    return nByte;
}
