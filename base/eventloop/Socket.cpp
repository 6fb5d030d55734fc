#include "eventloop/Socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace tarnel {

bool Socket::Open() {
    Close();
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_fd < 0) {
        return false;
    }
    const int one = 1;
    setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return true;
}

bool Socket::Connect(uint32_t address, uint16_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(address);
    return connect(m_fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 ||
           errno == EINPROGRESS;
}

bool Socket::Listen(uint32_t address, uint16_t port) {
    if (!Open()) {
        return false;
    }
    const int one = 1;
    setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(address);
    if (bind(m_fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 ||
        listen(m_fd, 1) != 0) {
        const int error = errno;
        Close();
        errno = error;
        return false;
    }
    return true;
}

bool Socket::AcceptInto(Socket& connection) const {
    int fd = -1;
    do {
        fd = accept4(m_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return false;
    }
    connection.Close();
    connection.m_fd = fd;
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return true;
}

bool Socket::AcceptOne() {
    Socket connection;
    if (!AcceptInto(connection)) {
        return false;
    }
    Close();
    m_fd = connection.m_fd;
    connection.m_fd = -1;
    return true;
}

int Socket::ConnectError() const {
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        return errno;
    }
    return error;
}

ssize_t Socket::Send(const char* data, size_t size) {
    ssize_t n = 0;
    do {
        n = send(m_fd, data, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
}

ssize_t Socket::Receive(uint8_t* data, size_t size) {
    ssize_t n = 0;
    do {
        n = recv(m_fd, data, size, 0);
    } while (n < 0 && errno == EINTR);
    return n;
}

void Socket::Close() {
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
    }
}

}  // namespace tarnel
