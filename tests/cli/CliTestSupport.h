// Helpers for the tarnel-cli tests: the program run in-process, and simulated devices on
// loopback addresses of these tests' own.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include <QBuffer>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTemporaryDir>

#include "Cli.h"
#include "DevicePortSockets.h"
#include "DeviceSimulator.h"
#include "LoopbackBlocks.h"
#include "device/DeviceRun.h"
#include "documents/ConfigDocument.h"

namespace tarnel::cli::test {

// Below the window tests' 230 and above the page's 150 and the app's 180 starts.
constexpr int kFirstLoopbackN = loopback::kCliHosts;
// Where these tests move devices to: 127.0.kMoveBlock.N.
constexpr int kMoveBlock = loopback::kCliMove.first;

struct CliRun {
    int code = -1;
    QString out;
    QString err;

    // The JSON Lines of standard output.
    std::vector<QJsonObject> JsonLines() const {
        std::vector<QJsonObject> lines;
        for (const QString& line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            lines.push_back(QJsonDocument::fromJson(line.toUtf8()).object());
        }
        return lines;
    }
};

inline CliRun RunInProcess(const QStringList& arguments) {
    QBuffer out;
    QBuffer err;
    out.open(QIODevice::WriteOnly);
    err.open(QIODevice::WriteOnly);
    CliRun run;
    run.code = RunCli(arguments, {&out, &err, false});
    run.out = QString::fromUtf8(out.data());
    run.err = QString::fromUtf8(err.data());
    return run;
}

// One simulated device on a free 127.0.0.N.
struct SimulatedDevice {
    explicit SimulatedDevice(devsim::DeviceSimulator::Options options = {}) {
        options.quiet = true;
        sim = std::make_unique<devsim::DeviceSimulator>(options);
        address = devsim::DeviceSimulator::ListenOnFreeLoopback(*sim, kFirstLoopbackN).toString();
    }
    // What the device started with: the factory values at its address.
    DeviceConfig Factory() const {
        DeviceConfig config = DeviceConfig::FactoryDefaults();
        config.ip = QHostAddress(address).toIPv4Address();
        config.mask = HostAddress(255, 255, 255, 0);
        config.gate = (config.ip & config.mask) | 1;
        return config;
    }
    // The codes of the command frames the device received, in order.
    std::vector<int> Codes() const {
        std::vector<int> codes;
        for (const QByteArray& frame : sim->receivedFrames()) {
            codes.push_back(uint8_t(frame.at(2)));
        }
        return codes;
    }

    std::unique_ptr<devsim::DeviceSimulator> sim;
    QString address;  // empty when no address could be bound
};

// A 127.0.block.N on which nothing listens on the device port: the first that can be bound.
inline QString NobodyAddress(int block) {
    const QHostAddress free = loopback::FirstFree(
        1, [](const QHostAddress& a) { return QTcpServer().listen(a, kDevicePort); }, block);
    return free.isNull() ? QStringLiteral("127.0.%1.254").arg(block) : free.toString();
}

// The file's bytes; none when it cannot be read.
inline QByteArray ReadFileBytes(const QString& path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

inline QString WriteFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}

// A document with the given channels (JSON text of the list's entries).
inline QByteArray Document(const QByteArray& channels, const QByteArray& top = {}) {
    return "{\"format\": \"tarnel-device-config\", \"version\": 1, " + top + "\"channels\": [" +
           channels + "]}";
}

// A listener whose one-place queue is full: connects to its address time out, as they do while
// the host still sends to the MAC of a unit that left.
struct Unanswering {
    explicit Unanswering(const QString& address) {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        const sockaddr_in at = tarnel::test::DevicePortAt(QHostAddress(address));
        const int one = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        ok = bind(listener, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0 &&
             listen(listener, 0) == 0;
        for (int& fd : queued) {  // fill the queue
            fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at);
        }
    }
    ~Unanswering() { Close(); }
    void Close() {
        for (int& fd : queued) {
            if (fd >= 0) {
                close(fd);
                fd = -1;
            }
        }
        if (listener >= 0) {
            close(listener);
            listener = -1;
        }
    }
    int listener = -1;
    int queued[2] = {-1, -1};
    bool ok = false;
};

}  // namespace tarnel::cli::test
