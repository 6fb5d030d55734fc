// Writes a users.dat whose record names a loopback address as the device, so that the demo
// run starts with the simulator's address in the page:  tarnel-demo-history FILE [ADDRESS]
#include <cstdio>

#include <QCoreApplication>

#include "config/Address.h"
#include "config/DeviceConfig.h"
#include "storage/DeviceConfigImage.h"
#include "storage/HistoryRecord.h"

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

    // The simulator's factory device, with every address moved to the loopback one; the
    // history record keeps its addresses first octet first.
    const tarnel::DeviceConfig factory = tarnel::DeviceConfig::FactoryDefaults();
    tarnel::DeviceConfigImage image;
    image.ip = tarnel::ToNetworkField(device);
    image.mask = tarnel::ToNetworkField(factory.mask);
    image.gate = tarnel::ToNetworkField(device);
    for (size_t i = 0; i < factory.channels.size(); ++i) {
        const tarnel::ChannelConfig& c = factory.channels[i];
        const tarnel::SerialSettings serial = tarnel::DecodeSerialByte(c.serial);
        image.localPort[i] = c.localPort;
        image.remotePort[i] = c.remotePort;
        image.remoteIp[i] = tarnel::ToNetworkField(device);
        image.baudRate[i] = serial.baudRate;
        image.dataBits[i] = 7 + serial.dataFlag;
        image.parity[i] = serial.parity;
        image.stopBits[i] = 1 + serial.stopFlag;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    const tarnel::HistoryWriteResult written =
        tarnel::WriteHistoryRecord(path, image, tarnel::KeepOld::Nothing);
    if (!written.written()) {
        std::fprintf(stderr, "tarnel-demo-history: %s\n", qPrintable(written.reason));
        return 1;
    }
    return 0;
}
