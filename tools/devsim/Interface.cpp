#include "Interface.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "segment/Segment.h"
#include "storage/SmallFile.h"

namespace tarnel::devsim {

namespace {

// A request and room for its attributes; replies are read into a buffer of their own.
struct Message {
    nlmsghdr header;
    union {
        ifaddrmsg address;
        rtmsg route;
        ifinfomsg link;
    };
    char attributes[256];
};

void AddAttribute(Message& message, int type, const void* data, size_t size) {
    auto* attribute = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&message) +
                                                NLMSG_ALIGN(message.header.nlmsg_len));
    attribute->rta_type = uint16_t(type);
    attribute->rta_len = uint16_t(RTA_LENGTH(size));
    std::memcpy(RTA_DATA(attribute), data, size);
    message.header.nlmsg_len = uint32_t(NLMSG_ALIGN(message.header.nlmsg_len) + attribute->rta_len);
}

Message Start(int type, int flags, size_t body) {
    Message message{};
    message.header.nlmsg_len = uint32_t(NLMSG_LENGTH(body));
    message.header.nlmsg_type = uint16_t(type);
    message.header.nlmsg_flags = uint16_t(NLM_F_REQUEST | flags);
    return message;
}

Message AddressMessage(int type, int flags, int index, const Interface::Address& address) {
    Message message = Start(type, flags, sizeof(ifaddrmsg));
    message.address.ifa_family = AF_INET;
    message.address.ifa_prefixlen = uint8_t(address.prefix);
    message.address.ifa_index = uint32_t(index);
    const uint32_t ip = htonl(address.ip);
    AddAttribute(message, IFA_LOCAL, &ip, sizeof ip);
    AddAttribute(message, IFA_ADDRESS, &ip, sizeof ip);
    if (address.prefix < 31) {
        const uint32_t broadcast = htonl(address.ip | ~Interface::MaskOf(address.prefix));
        AddAttribute(message, IFA_BROADCAST, &broadcast, sizeof broadcast);
    }
    return message;
}

QString Dotted(uint32_t ip) {
    return QStringLiteral("%1.%2.%3.%4")
        .arg(ip >> 24)
        .arg((ip >> 16) & 0xFF)
        .arg((ip >> 8) & 0xFF)
        .arg(ip & 0xFF);
}

// The system refused what; without the right, the failure names the capability it takes.
Failure Refusal(const QString& what, int error, const char* right = "CAP_NET_ADMIN") {
    Failure failure{Cause::systemRefused, error};
    failure.detail =
        error == EPERM || error == EACCES
            ? QStringLiteral("%1 (it takes %2 in this namespace)").arg(what, QLatin1String(right))
            : what;
    return failure;
}

// The IPv4 addresses of one interface in a reply to a dump; false at its end.
bool ReadAddresses(const char* bytes, ssize_t size, int index, QList<Interface::Address>* out,
                   int* error) {
    for (auto* header = reinterpret_cast<const nlmsghdr*>(bytes); NLMSG_OK(header, size);
         header = NLMSG_NEXT(header, size)) {
        if (header->nlmsg_type == NLMSG_DONE) {
            return false;
        }
        if (header->nlmsg_type == NLMSG_ERROR) {
            *error = -static_cast<const nlmsgerr*>(NLMSG_DATA(header))->error;
            return false;
        }
        const auto* address = static_cast<const ifaddrmsg*>(NLMSG_DATA(header));
        if (header->nlmsg_type != RTM_NEWADDR || address->ifa_family != AF_INET ||
            int(address->ifa_index) != index) {
            continue;
        }
        int length = int(IFA_PAYLOAD(header));
        for (auto* attribute = IFA_RTA(address); RTA_OK(attribute, length);
             attribute = RTA_NEXT(attribute, length)) {
            if (attribute->rta_type == IFA_LOCAL) {
                uint32_t ip = 0;
                std::memcpy(&ip, RTA_DATA(attribute), sizeof ip);
                out->append({ntohl(ip), address->ifa_prefixlen});
            }
        }
    }
    return true;
}

}  // namespace

Expected<std::unique_ptr<Interface>> Interface::Open(const QString& name) {
    const QByteArray local = name.toLocal8Bit();
    const unsigned index = local.size() < IFNAMSIZ ? if_nametoindex(local.constData()) : 0;
    if (index == 0) {
        return Failure{Cause::noInterface, 0, {}, name};
    }
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) {
        return Refusal(QStringLiteral("cannot open a netlink socket"), errno);
    }
    return std::unique_ptr<Interface>(new Interface(name, int(index), fd));
}

Interface::Interface(const QString& name, int index, int socket)
    : m_name(name), m_index(index), m_socket(socket) {}

Interface::~Interface() {
    close(m_socket);
}

int Interface::PrefixOf(uint32_t mask) {
    return __builtin_popcount(mask);
}

uint32_t Interface::MaskOf(int prefix) {
    return prefix <= 0 ? 0 : ~uint32_t(0) << (32 - prefix);
}

Expected<void> Interface::Request(void* request, const QString& what) {
    auto* header = static_cast<nlmsghdr*>(request);
    header->nlmsg_flags |= NLM_F_ACK;
    header->nlmsg_seq = ++m_sequence;
    if (send(m_socket, header, header->nlmsg_len, 0) < 0) {
        return Refusal(what, errno);
    }
    char reply[4096];
    for (;;) {
        const ssize_t got = recv(m_socket, reply, sizeof reply, 0);
        if (got < 0) {
            return Refusal(what, errno);
        }
        ssize_t size = got;
        for (auto* answer = reinterpret_cast<nlmsghdr*>(reply); NLMSG_OK(answer, size);
             answer = NLMSG_NEXT(answer, size)) {
            if (answer->nlmsg_seq == m_sequence && answer->nlmsg_type == NLMSG_ERROR) {
                const int error = -static_cast<nlmsgerr*>(NLMSG_DATA(answer))->error;
                return error == 0 ? Expected<void>() : Expected<void>(Refusal(what, error));
            }
        }
    }
}

Expected<void> Interface::MayChange() {
    Message message = Start(RTM_NEWLINK, 0, sizeof(ifinfomsg));
    message.link.ifi_family = AF_UNSPEC;
    message.link.ifi_index = m_index;
    return Request(&message, QStringLiteral("cannot change %1").arg(m_name));
}

Expected<QList<Interface::Address>> Interface::addresses() {
    Message message = Start(RTM_GETADDR, NLM_F_DUMP, sizeof(ifaddrmsg));
    message.address.ifa_family = AF_INET;
    message.header.nlmsg_seq = ++m_sequence;
    QList<Address> found;
    int failure = 0;
    if (send(m_socket, &message, message.header.nlmsg_len, 0) < 0) {
        failure = errno;
    }
    char reply[16384];
    while (failure == 0) {
        const ssize_t got = recv(m_socket, reply, sizeof reply, 0);
        if (got < 0) {
            failure = errno;
        } else if (!ReadAddresses(reply, got, m_index, &found, &failure)) {
            break;
        }
    }
    if (failure != 0) {
        return Refusal(QStringLiteral("cannot read the addresses of %1").arg(m_name), failure);
    }
    return found;
}

Expected<MacAddress> Interface::mac() const {
    ifreq request{};
    std::strncpy(request.ifr_name, m_name.toLocal8Bit().constData(), IFNAMSIZ - 1);
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const bool read = fd >= 0 && ioctl(fd, SIOCGIFHWADDR, &request) == 0;
    const int failure = errno;
    if (fd >= 0) {
        close(fd);
    }
    if (!read) {
        return Refusal(QStringLiteral("cannot read the Ethernet address of %1").arg(m_name),
                       failure);
    }
    if (request.ifr_hwaddr.sa_family != ARPHRD_ETHER) {
        return Invalid(m_name, QStringLiteral("not an Ethernet interface"));
    }
    MacAddress mac;
    std::memcpy(mac.data(), request.ifr_hwaddr.sa_data, mac.size());
    return mac;
}

Expected<void> Interface::KeepSecondaries() {
    const QString path =
        QStringLiteral("/proc/sys/net/ipv4/conf/%1/promote_secondaries").arg(m_name);
    const int fd = open(path.toLocal8Bit().constData(), O_WRONLY | O_CLOEXEC);
    const bool written = fd >= 0 && WriteAll(fd, "1\n");
    const int failure = errno;
    if (fd >= 0) {
        close(fd);
    }
    return written ? Expected<void>()
                   : Expected<void>(Refusal(QStringLiteral("cannot set %1").arg(path), failure));
}

Expected<void> Interface::AddAddress(const Address& address) {
    Message message = AddressMessage(RTM_NEWADDR, NLM_F_CREATE | NLM_F_REPLACE, m_index, address);
    const QString what = QStringLiteral("cannot put %1/%2 on %3")
                             .arg(Dotted(address.ip))
                             .arg(address.prefix)
                             .arg(m_name);
    return Request(&message, qPrintable(what));
}

Expected<void> Interface::RemoveAddress(const Address& address) {
    Message message = AddressMessage(RTM_DELADDR, 0, m_index, address);
    return Request(&message, QStringLiteral("cannot take %1/%2 off %3")
                                 .arg(Dotted(address.ip))
                                 .arg(address.prefix)
                                 .arg(m_name));
}

Expected<void> Interface::SetDefaultRoute(uint32_t gateway) {
    Message message = Start(gateway == 0 ? RTM_DELROUTE : RTM_NEWROUTE,
                            gateway == 0 ? 0 : NLM_F_CREATE | NLM_F_REPLACE, sizeof(rtmsg));
    message.route.rtm_family = AF_INET;
    message.route.rtm_table = RT_TABLE_MAIN;
    message.route.rtm_protocol = RTPROT_STATIC;
    message.route.rtm_scope = RT_SCOPE_UNIVERSE;
    message.route.rtm_type = RTN_UNICAST;
    const uint32_t index = uint32_t(m_index);
    AddAttribute(message, RTA_OIF, &index, sizeof index);
    if (gateway == 0) {
        const Expected<void> change =
            Request(&message, QStringLiteral("cannot remove the default route"));
        return change || change.error().error == ESRCH ? Expected<void>() : change;
    }
    const uint32_t via = htonl(gateway);
    AddAttribute(message, RTA_GATEWAY, &via, sizeof via);
    return Request(&message, qPrintable(QStringLiteral("cannot route by %1").arg(Dotted(gateway))));
}

Expected<void> Interface::SetMac(const MacAddress& mac) {
    Message message = Start(RTM_NEWLINK, 0, sizeof(ifinfomsg));
    message.link.ifi_family = AF_UNSPEC;
    message.link.ifi_index = m_index;
    AddAttribute(message, IFLA_ADDRESS, mac.data(), mac.size());
    return Request(&message, QStringLiteral("cannot give %1 the Ethernet address %2")
                                 .arg(m_name, FormatMac(mac.data())));
}

Expected<void> Interface::Announce(uint32_t ip) {
    const Expected<MacAddress> own = mac();
    if (!own) {
        return own.error();
    }
    const int fd = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ARP));
    if (fd < 0) {
        return Refusal(QStringLiteral("cannot open a packet socket to announce it"), errno,
                       "CAP_NET_RAW");
    }
    // An ARP request for its own address, from it, to everyone: who has it updates the entry.
    const bool sent = SendArpRequest(fd, m_index, *own, ip, ip);
    const int failure = errno;
    close(fd);
    return sent ? Expected<void>()
                : Expected<void>(Refusal(QStringLiteral("cannot announce %1").arg(Dotted(ip)),
                                         failure, "CAP_NET_RAW"));
}

}  // namespace tarnel::devsim
