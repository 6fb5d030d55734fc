#include "segment/Segment.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace tarnel {

namespace {

// The system refused what; without the right, the failure names the capability it takes.
Failure Refusal(const QString& what, int error, const char* right = nullptr) {
    Failure failure{Cause::systemRefused, error};
    failure.detail = right != nullptr && (error == EPERM || error == EACCES)
                         ? QStringLiteral("%1 (it takes %2)").arg(what, QLatin1String(right))
                         : what;
    return failure;
}

uint32_t MaskOf(int prefix) {
    return prefix <= 0 ? 0 : ~uint32_t(0) << (32 - prefix);
}

// A descriptor closed at the end of its scope.
struct Descriptor {
    int fd;
    explicit Descriptor(int f) : fd(f) {}
    ~Descriptor() {
        if (fd >= 0) {
            close(fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};

// A neighbour request for ip on the interface and room for its answer.
struct NeighbourMessage {
    nlmsghdr header;
    ndmsg neighbour;
    char attributes[64];
};

NeighbourMessage NeighbourRequest(int type, int index, uint32_t ip) {
    NeighbourMessage message{};
    message.header.nlmsg_len = uint32_t(NLMSG_LENGTH(sizeof(ndmsg)));
    message.header.nlmsg_type = uint16_t(type);
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
    message.header.nlmsg_seq = 1;
    message.neighbour.ndm_family = AF_INET;
    message.neighbour.ndm_ifindex = index;
    auto* attribute = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&message) +
                                                NLMSG_ALIGN(message.header.nlmsg_len));
    attribute->rta_type = NDA_DST;
    attribute->rta_len = uint16_t(RTA_LENGTH(sizeof ip));
    const uint32_t wire = htonl(ip);
    std::memcpy(RTA_DATA(attribute), &wire, sizeof wire);
    message.header.nlmsg_len = uint32_t(NLMSG_ALIGN(message.header.nlmsg_len) + attribute->rta_len);
    return message;
}

// Sends a neighbour request and reads its answer: the entry's state (RTM_GETNEIGH), 0 for an
// acknowledgement, or -1 with the errno in *error (the kernel's, ENOENT for no such entry).
int AskNeighbours(const NeighbourMessage& request, int* error) {
    const Descriptor fd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (fd.fd < 0 || send(fd.fd, &request, request.header.nlmsg_len, 0) < 0) {
        *error = errno;
        return -1;
    }
    char reply[4096];
    const ssize_t got = recv(fd.fd, reply, sizeof reply, 0);
    if (got < 0) {
        *error = errno;
        return -1;
    }
    ssize_t size = got;
    for (auto* answer = reinterpret_cast<nlmsghdr*>(reply); NLMSG_OK(answer, size);
         answer = NLMSG_NEXT(answer, size)) {
        if (answer->nlmsg_type == NLMSG_ERROR) {
            *error = -static_cast<const nlmsgerr*>(NLMSG_DATA(answer))->error;
            return *error == 0 ? 0 : -1;
        }
        if (answer->nlmsg_type == RTM_NEWNEIGH) {
            *error = 0;
            return static_cast<const ndmsg*>(NLMSG_DATA(answer))->ndm_state;
        }
    }
    *error = EPROTO;
    return -1;
}

int IndexOf(const OwnAddress& onLink) {
    return int(if_nametoindex(onLink.interface.toLocal8Bit().constData()));
}

// An ARP packet for IPv4 over Ethernet, as it goes on the wire after the Ethernet header.
struct [[gnu::packed]] ArpPacket {
    arphdr header;
    uint8_t senderMac[ETH_ALEN];
    uint32_t senderIp;
    uint8_t targetMac[ETH_ALEN];
    uint32_t targetIp;
};

// Who has ip? from onLink's address and its interface's Ethernet address.
// The Ethernet address of the interface that onLink is on, read through any socket.
Expected<MacAddress> OwnMac(int fd, const OwnAddress& onLink) {
    ifreq request{};
    std::strncpy(request.ifr_name, onLink.interface.toLocal8Bit().constData(), IFNAMSIZ - 1);
    if (ioctl(fd, SIOCGIFHWADDR, &request) != 0) {
        return Refusal(
            QStringLiteral("cannot read the Ethernet address of %1").arg(onLink.interface), errno,
            "CAP_NET_RAW");
    }
    MacAddress own;
    std::memcpy(own.data(), request.ifr_hwaddr.sa_data, own.size());
    return own;
}

// Requests for many addresses go out in bursts of this many, a pause apart: a switch or a
// host's queue may drop a flood of broadcasts whole (a lab's cable drops a burst of 1024
// together), and managed switches limit broadcast storms.
constexpr int kArpBurst = 64;
constexpr int kArpBurstPauseMs = 5;

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Adds every ARP reply from one of ips to its answers, each Ethernet address once, until the
// steady clock reaches untilMs.
void CollectArpReplies(int fd, const std::vector<uint32_t>& ips, int64_t untilMs,
                       std::vector<std::vector<MacAddress>>* answers) {
    for (int64_t left = untilMs - NowMs(); left > 0; left = untilMs - NowMs()) {
        pollfd waiting{fd, POLLIN, 0};
        if (poll(&waiting, 1, int(left)) <= 0) {
            continue;  // the window ends, or a signal came: look again at what is left
        }
        ArpPacket packet{};
        if (recv(fd, &packet, sizeof packet, 0) != ssize_t(sizeof packet) ||
            packet.header.ar_op != htons(ARPOP_REPLY)) {
            continue;
        }
        const auto from = std::find(ips.begin(), ips.end(), ntohl(packet.senderIp));
        if (from == ips.end()) {
            continue;
        }
        MacAddress mac;
        std::memcpy(mac.data(), packet.senderMac, mac.size());
        std::vector<MacAddress>& macs = (*answers)[size_t(from - ips.begin())];
        if (std::find(macs.begin(), macs.end(), mac) == macs.end()) {
            macs.push_back(mac);
        }
    }
}

// How many addresses have an answer.
size_t Answered(const std::vector<std::vector<MacAddress>>& answers) {
    return size_t(std::count_if(answers.begin(), answers.end(),
                                [](const std::vector<MacAddress>& macs) { return !macs.empty(); }));
}

}  // namespace

bool SendArpRequest(int packetSocket, int index, const MacAddress& senderMac, uint32_t senderIp,
                    uint32_t target) {
    ArpPacket packet{};
    packet.header.ar_hrd = htons(ARPHRD_ETHER);
    packet.header.ar_pro = htons(ETH_P_IP);
    packet.header.ar_hln = ETH_ALEN;
    packet.header.ar_pln = 4;
    packet.header.ar_op = htons(ARPOP_REQUEST);
    std::memcpy(packet.senderMac, senderMac.data(), ETH_ALEN);
    packet.senderIp = htonl(senderIp);
    packet.targetIp = htonl(target);
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_protocol = htons(ETH_P_ARP);
    to.sll_ifindex = index;
    to.sll_halen = ETH_ALEN;
    std::memset(to.sll_addr, 0xFF, ETH_ALEN);  // to everyone
    return sendto(packetSocket, &packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&to),
                  sizeof to) == ssize_t(sizeof packet);
}

bool OwnAddress::Holds(uint32_t other) const {
    return ((ip ^ other) & MaskOf(prefix)) == 0;
}

Expected<QList<OwnAddress>> OwnAddresses() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return Refusal(QStringLiteral("cannot list this host's interfaces"), errno);
    }
    QList<OwnAddress> found;
    for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        OwnAddress address;
        address.interface = QString::fromLocal8Bit(a->ifa_name);
        address.ip = ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr);
        const uint32_t mask =
            a->ifa_netmask == nullptr
                ? ~uint32_t(0)
                : ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr);
        address.prefix = __builtin_popcount(mask);
        address.loopback = (a->ifa_flags & IFF_LOOPBACK) != 0;
        address.up = (a->ifa_flags & IFF_UP) != 0;
        found.append(address);
    }
    freeifaddrs(list);
    return found;
}

std::optional<OwnAddress> OnLink(const QList<OwnAddress>& addresses, uint32_t ip) {
    for (const OwnAddress& a : addresses) {
        if (a.up && a.Holds(ip)) {
            return a;
        }
    }
    return std::nullopt;
}

Expected<bool> NeighbourUnanswered(const OwnAddress& onLink, uint32_t ip) {
    int error = 0;
    const int state = AskNeighbours(NeighbourRequest(RTM_GETNEIGH, IndexOf(onLink), ip), &error);
    if (error == ENOENT) {
        return false;
    }
    if (state < 0) {
        return Refusal(
            QStringLiteral("cannot read this host's neighbour entry for %1").arg(DottedAddress(ip)),
            error);
    }
    return (state & (NUD_INCOMPLETE | NUD_FAILED)) != 0;
}

Expected<void> DropNeighbour(const OwnAddress& onLink, uint32_t ip) {
    int error = 0;
    if (AskNeighbours(NeighbourRequest(RTM_DELNEIGH, IndexOf(onLink), ip), &error) < 0 &&
        error != ENOENT) {
        return Refusal(QStringLiteral("cannot drop this host's neighbour entry for %1 on %2")
                           .arg(DottedAddress(ip), onLink.interface),
                       error, "CAP_NET_ADMIN");
    }
    return {};
}

Expected<std::vector<MacAddress>> ArpAnswers(const OwnAddress& onLink, uint32_t ip, int windowMs) {
    Expected<std::vector<std::vector<MacAddress>>> answers = ArpAnswers(onLink, {ip}, windowMs, 1);
    if (!answers) {
        return answers.error();
    }
    return std::move(answers->front());
}

Expected<std::vector<std::vector<MacAddress>>> ArpAnswers(const OwnAddress& onLink,
                                                          const std::vector<uint32_t>& ips,
                                                          int windowMs, int requests) {
    const QString asked = ips.size() == 1 ? DottedAddress(ips.front())
                                          : QStringLiteral("%1 addresses").arg(ips.size());
    const int index = IndexOf(onLink);
    const Descriptor fd(socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ARP)));
    if (fd.fd < 0) {
        return Refusal(QStringLiteral("cannot open a packet socket to ask who has %1").arg(asked),
                       errno, "CAP_NET_RAW");
    }
    sockaddr_ll at{};
    at.sll_family = AF_PACKET;
    at.sll_protocol = htons(ETH_P_ARP);
    at.sll_ifindex = index;
    if (bind(fd.fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
        return Refusal(QStringLiteral("cannot listen for ARP on %1").arg(onLink.interface), errno,
                       "CAP_NET_RAW");
    }
    // Room for a whole site's answers, and none taken by this socket's own requests (without
    // it, their copies crowd out answers); each best effort, as the kernel may cap or lack it.
    const int room = 1 << 20;
    setsockopt(fd.fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    const int ignoreOwn = 1;
    setsockopt(fd.fd, SOL_PACKET, PACKET_IGNORE_OUTGOING, &ignoreOwn, sizeof ignoreOwn);
    const Expected<MacAddress> own = OwnMac(fd.fd, onLink);
    if (!own) {
        return own.error();
    }
    std::vector<std::vector<MacAddress>> answers(ips.size());
    const int rounds = std::max(requests, 1);
    const int64_t start = NowMs();
    const auto unanswered = [&answers] {
        return std::any_of(answers.begin(), answers.end(),
                           [](const std::vector<MacAddress>& macs) { return macs.empty(); });
    };
    for (int round = 0; round < rounds && unanswered(); ++round) {
        int inBurst = 0;
        for (size_t k = 0; k < ips.size(); ++k) {
            if (!answers[k].empty()) {
                continue;
            }
            if (!SendArpRequest(fd.fd, index, *own, onLink.ip, ips[k])) {
                return Refusal(
                    QStringLiteral("cannot send an ARP request for %1").arg(DottedAddress(ips[k])),
                    errno, "CAP_NET_RAW");
            }
            if (++inBurst == kArpBurst) {  // paced, listening meanwhile
                inBurst = 0;
                CollectArpReplies(fd.fd, ips, NowMs() + kArpBurstPauseMs, &answers);
            }
        }
        // Each round's requests get a whole round's time to be answered, however long sending
        // them took.
        const int64_t roundMs = windowMs / rounds;
        CollectArpReplies(
            fd.fd, ips,
            std::max(start + int64_t(windowMs) * (round + 1) / rounds, NowMs() + roundMs),
            &answers);
    }
    // Answers still coming in are waited for while they come: a segment busy with the
    // requests' broadcasts answers late, not never.
    for (size_t had = 0, now = Answered(answers); now > had && unanswered();
         had = now, now = Answered(answers)) {
        CollectArpReplies(fd.fd, ips, NowMs() + windowMs / rounds, &answers);
    }
    return answers;
}

}  // namespace tarnel
