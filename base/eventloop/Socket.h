// The CLI's end of one TCP connection: an owned, non-blocking descriptor and the system calls
// on it, each result told as it is. Closing it takes it out of any epoll set.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <utility>

namespace tarnel {

class Socket {
  public:
    Socket() = default;
    ~Socket() { Close(); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // A new non-blocking TCP socket (frames go out as written); false with errno.
    bool Open();
    // Starts the connect; false with errno when it failed at once (EINPROGRESS is a start).
    bool Connect(uint32_t address, uint16_t port);
    // A listener on address:port for one connection in; false with errno (EADDRNOTAVAIL: not
    // an address of this host).
    bool Listen(uint32_t address, uint16_t port);
    // Takes the connection waiting on the listener in its place; false with errno (EAGAIN:
    // none yet).
    bool AcceptOne();
    // Takes the connection waiting on this listener into connection (which it closes first),
    // leaving the listener as it is; false with errno (EAGAIN: none yet).
    bool AcceptInto(Socket& connection) const;
    // The connect's outcome once the descriptor is writable: 0 or its errno.
    int ConnectError() const;
    // What the system took (>= 0), or -1 with errno; EINTR is retried.
    ssize_t Send(const char* data, size_t size);
    ssize_t Receive(uint8_t* data, size_t size);
    void Close();

    int fd() const { return m_fd; }
    bool open() const { return m_fd >= 0; }
    // Each takes the other's descriptor.
    void Swap(Socket& other) noexcept { std::swap(m_fd, other.m_fd); }

  private:
    int m_fd = -1;
};

}  // namespace tarnel
