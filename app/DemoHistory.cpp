// Writes a users.dat whose record names a loopback address as the device, so that the demo
// run starts with the simulator's address in the page:  tarnel-demo-history FILE [ADDRESS]
#include <cstdio>

#include <QCoreApplication>
#include <QSaveFile>

#include "Address.h"
#include "DeviceConfigImage.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: tarnel-demo-history FILE [ADDRESS]   (default 127.0.0.1)\n");
        return 2;
    }
    uint32_t device = tarnel::HostAddress(127, 0, 0, 1);
    if (argc == 3 && !tarnel::ParseDottedAddress(QString::fromLocal8Bit(argv[2]), &device)) {
        std::fprintf(stderr, "tarnel-demo-history: not an IPv4 address: %s\n", argv[2]);
        return 2;
    }
    // The demo only ever talks to the simulator on this machine.
    if ((device >> 24) != 127) {
        std::fprintf(stderr, "tarnel-demo-history: only loopback addresses (127.x.x.x)\n");
        return 2;
    }

    tarnel::DeviceConfigImage image;
    // The history record keeps its addresses first octet first.
    image.ip = tarnel::ToNetworkField(device);
    image.mask = tarnel::ToNetworkField(tarnel::HostAddress(255, 255, 255, 0));
    image.gate = tarnel::ToNetworkField(device);
    for (int i = 0; i < 8; ++i) {
        image.localPort[i] = 10001 + i;
        image.remotePort[i] = 10001 + i;
        image.remoteIp[i] = tarnel::ToNetworkField(device);
        image.baudRate[i] = 9600;
        image.dataBits[i] = 8;
        image.parity[i] = 0;
        image.stopBits[i] = 1;
    }
    QSaveFile file(QString::fromLocal8Bit(argv[1]));
    const QByteArray bytes = image.Serialize();
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        std::fprintf(stderr, "tarnel-demo-history: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
