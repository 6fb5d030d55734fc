// One Ethernet interface of the namespace the simulator runs in, changed the way a unit changes
// its own stack: its IPv4 address, its default route and its Ethernet address, through the
// kernel's rtnetlink, and announced with gratuitous ARP on a packet socket. Every change says
// why it failed, in words a person can act on.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include <QList>
#include <QString>

#include "config/Address.h"

namespace tarnel::devsim {

// What a change did: no reason is success.
struct InterfaceChange {
    QString reason;
    int error = 0;  // the system's, when it refused
    bool ok() const { return reason.isEmpty(); }
};

class Interface {
  public:
    struct Address {
        uint32_t ip = 0;  // host order
        int prefix = 0;
        bool operator==(const Address&) const = default;
    };
    struct Opened;

    // The interface of that name in this namespace, with its netlink socket.
    static Opened Open(const QString& name);
    ~Interface();
    Interface(const Interface&) = delete;
    Interface& operator=(const Interface&) = delete;

    QString name() const { return m_name; }
    // The right to change it (CAP_NET_ADMIN in this namespace): a change that changes nothing.
    InterfaceChange MayChange();
    // Its IPv4 addresses, in the kernel's order (the primary first).
    QList<Address> addresses(QString* error = nullptr);
    std::optional<MacAddress> mac(QString* error = nullptr);

    // An address in the subnet of the one taken off stays (the kernel's promote_secondaries), so
    // that a unit moved within its subnet keeps its new address when the old one goes.
    InterfaceChange KeepSecondaries();
    InterfaceChange AddAddress(const Address& address);
    InterfaceChange RemoveAddress(const Address& address);
    // The default route through gateway on this interface, in place of any other; 0: none.
    InterfaceChange SetDefaultRoute(uint32_t gateway);
    InterfaceChange SetMac(const MacAddress& mac);
    // A gratuitous ARP request for ip from the interface's own Ethernet address.
    InterfaceChange Announce(uint32_t ip);

    static int PrefixOf(uint32_t mask);
    static uint32_t MaskOf(int prefix);

  private:
    Interface(const QString& name, int index, int socket);
    InterfaceChange Request(void* message, const char* what);

    QString m_name;
    int m_index = 0;
    int m_socket = -1;
    uint32_t m_sequence = 0;
};

struct Interface::Opened {
    std::unique_ptr<Interface> interface;
    QString reason;  // when there is none
};

}  // namespace tarnel::devsim
