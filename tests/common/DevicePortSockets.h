// Sockets that hold an address's configuration port in the ways a segment can: bound and not
// listening, or listening with nothing taken.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QHostAddress>

#include "wire/Protocol.h"

namespace tarnel::test {

inline sockaddr_in DevicePortAt(const QHostAddress& address) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(kDevicePort);
    at.sin_addr.s_addr = htonl(address.toIPv4Address());
    return at;
}

// Bound to address:65530 without listening: connects there are refused, and a unit cannot move
// there or bind it.
struct BoundOnly {
    explicit BoundOnly(const QHostAddress& address) {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        const sockaddr_in at = DevicePortAt(address);
        bound = bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0;
    }
    ~BoundOnly() { close(fd); }
    BoundOnly(const BoundOnly&) = delete;
    BoundOnly& operator=(const BoundOnly&) = delete;
    int fd = -1;
    bool bound = false;
};

}  // namespace tarnel::test
