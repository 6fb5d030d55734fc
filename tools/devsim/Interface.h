// One Ethernet interface of the namespace the simulator runs in, changed the way a unit changes
// its own stack: its IPv4 address, its default route and its Ethernet address, through the
// kernel's rtnetlink, and announced with gratuitous ARP on a packet socket. Every change is done
// or its Failure, in words a person can act on.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include <QList>
#include <QString>

#include "base/Failure.h"
#include "config/Address.h"

namespace tarnel::devsim {

class Interface {
  public:
    struct Address {
        uint32_t ip = 0;  // host order
        int prefix = 0;
        bool operator==(const Address&) const = default;
    };
    // The interface of that name in this namespace, with its netlink socket.
    static Expected<std::unique_ptr<Interface>> Open(const QString& name);
    ~Interface();
    Interface(const Interface&) = delete;
    Interface& operator=(const Interface&) = delete;

    QString name() const { return m_name; }
    // The right to change it (CAP_NET_ADMIN in this namespace): a change that changes nothing.
    Expected<void> MayChange();
    // Its IPv4 addresses, in the kernel's order (the primary first).
    Expected<QList<Address>> addresses();
    Expected<MacAddress> mac() const;

    // An address in the subnet of the one taken off stays (the kernel's promote_secondaries), so
    // that a unit moved within its subnet keeps its new address when the old one goes.
    Expected<void> KeepSecondaries();
    Expected<void> AddAddress(const Address& address);
    Expected<void> RemoveAddress(const Address& address);
    // The default route through gateway on this interface, in place of any other; 0: none.
    Expected<void> SetDefaultRoute(uint32_t gateway);
    Expected<void> SetMac(const MacAddress& mac);
    // A gratuitous ARP request for ip from the interface's own Ethernet address.
    Expected<void> Announce(uint32_t ip);

    static int PrefixOf(uint32_t mask);
    static uint32_t MaskOf(int prefix);

  private:
    Interface(const QString& name, int index, int socket);
    Expected<void> Request(void* message, const QString& what);

    QString m_name;
    int m_index = 0;
    int m_socket = -1;
    uint32_t m_sequence = 0;
};

}  // namespace tarnel::devsim
