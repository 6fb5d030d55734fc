// This host on an Ethernet segment, as the tools need to see it when a unit does not answer:
// its own IPv4 addresses, the neighbour entry it keeps for an address, and who answers an ARP
// request for one. Each call asks the kernel once (getifaddrs, rtnetlink, a packet socket) and
// gives its answer or a Failure; the rights some of them take (CAP_NET_RAW, CAP_NET_ADMIN) are
// named in the failure, never assumed.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QList>
#include <QString>

#include "base/Failure.h"
#include "config/Address.h"

namespace tarnel {

// One IPv4 address of one of this host's interfaces.
struct OwnAddress {
    QString interface;
    uint32_t ip = 0;  // host order
    int prefix = 0;
    bool loopback = false;
    bool up = false;
    bool Holds(uint32_t other) const;  // other lies in this address's subnet
};

// Every IPv4 address of this host's interfaces (of this network namespace), in the kernel's order.
Expected<QList<OwnAddress>> OwnAddresses();
// The address whose subnet holds ip, on an interface that is up: where ip is reached without a
// router. None when ip is reached through a gateway, or not at all.
std::optional<OwnAddress> OnLink(const QList<OwnAddress>& addresses, uint32_t ip);

// This host asked the segment for ip and nobody answered: its neighbour entry for ip is
// incomplete or failed. False when it knows an Ethernet address there (even a stale one), or
// holds no entry; a failure when it cannot tell.
Expected<bool> NeighbourUnanswered(const OwnAddress& onLink, uint32_t ip);
// Forgets the Ethernet address this host keeps for ip, so that its next packet asks the
// segment afresh (CAP_NET_ADMIN). Done, too, when there was none.
Expected<void> DropNeighbour(const OwnAddress& onLink, uint32_t ip);
// Broadcasts an ARP request for target from the sender's Ethernet and IPv4 addresses on the
// interface of that index, through a packet socket (AF_PACKET, SOCK_DGRAM, ETH_P_ARP); false
// with errno when it did not go. A request for the sender's own address announces it.
bool SendArpRequest(int packetSocket, int index, const MacAddress& senderMac, uint32_t senderIp,
                    uint32_t target);
// Asks the segment who has ip, from this host's address there, and collects every answer for
// windowMs (CAP_NET_RAW): the Ethernet addresses that answered, each once, in order.
Expected<std::vector<MacAddress>> ArpAnswers(const OwnAddress& onLink, uint32_t ip, int windowMs);
// The same for many addresses at once, each asked `requests` times spread over windowMs (again
// only while nothing has answered for it, as a probe before taking an address does; done after
// the round in which the last one answered), the requests paced: per ip, the Ethernet addresses
// that answered.
Expected<std::vector<std::vector<MacAddress>>> ArpAnswers(const OwnAddress& onLink,
                                                          const std::vector<uint32_t>& ips,
                                                          int windowMs, int requests);

}  // namespace tarnel
