// Helpers for the simulator tests: event-loop waits with a deadline and a recording client.
#pragma once

#include <functional>

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QHostAddress>
#include <QTcpSocket>

#include "LoopbackBlocks.h"
#include "config/Address.h"
#include "config/DeviceConfig.h"
#include "wire/Protocol.h"

namespace tarnel::devsim::test {

// Below the page tests' addresses (150 up); the simulator moves on when one is taken.
constexpr int kFirstLoopbackN = loopback::kDevsimHosts;

// The factory configuration of a unit that answers at a.b.c.d: that address, mask
// 255.255.255.0 and gateway a.b.c.1.
inline DeviceConfig FactoryAt(const QHostAddress& address) {
    DeviceConfig config = DeviceConfig::FactoryDefaults();
    config.ip = address.toIPv4Address();
    config.mask = HostAddress(255, 255, 255, 0);
    config.gate = (config.ip & HostAddress(255, 255, 255, 0)) | 1;
    return config;
}

inline void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << qPrintable(path);
    file.write(bytes);
}

inline QByteArray Hex(const char* text) {
    return QByteArray::fromHex(QByteArray(text));
}

// Runs the event loop until the condition holds or the deadline passes.
inline bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 10000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// A tool-side connection that keeps everything it receives.
class Client {
  public:
    bool Connect(const QHostAddress& address) {
        QObject::connect(&socket, &QTcpSocket::readyRead,
                         [this] { received.append(socket.readAll()); });
        QObject::connect(&socket, &QTcpSocket::disconnected, [this] { closed = true; });
        socket.connectToHost(address, kDevicePort);
        return WaitFor([this] { return socket.state() == QAbstractSocket::ConnectedState; });
    }
    void Send(const QByteArray& bytes) {
        socket.write(bytes);
        socket.flush();
    }
    bool WaitForBytes(qsizetype count) {
        return WaitFor([this, count] { return received.size() >= count; });
    }
    // Takes the first count received bytes.
    QByteArray Take(qsizetype count) {
        if (!WaitForBytes(count)) {
            return {};
        }
        const QByteArray head = received.left(count);
        received.remove(0, count);
        return head;
    }

    QTcpSocket socket;
    QByteArray received;
    bool closed = false;
};

}  // namespace tarnel::devsim::test
