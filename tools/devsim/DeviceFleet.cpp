/*
 * Builds the devices in address order, so index i means the same device in m_addresses and
 * m_devices, and hands loading, listening and closing to them one after another. Loading comes
 * before listening, because a stored document can decide which address a device binds. Spreading
 * over threads comes last, since LoadStateFiles and Listen call the devices directly. Log lines
 * are passed on only once there is a reader, either stdout or a receiver of logLine. After a
 * spread, closing goes through RunOn, which carries the call to the thread the device lives on.
 */
#include "DeviceFleet.h"

#include "EpollDispatcher.h"

#include <cstdio>
#include <map>

#include <QDir>
#include <QFileInfo>
#include <QMetaMethod>
#include <QRandomGenerator>

namespace tarnel::devsim {

DeviceFleet::DeviceFleet(const QList<QHostAddress>& addresses,
                         const DeviceSimulator::Options& options, const QString& stateDir,
                         QObject* parent)
    : QObject(parent), m_addresses(addresses), m_stateDir(stateDir) {
    // One seed for all, so that a run with faults can be repeated from the one printed.
    m_seed = options.seed != 0 ? options.seed : (QRandomGenerator::global()->generate() | 1u);
    const bool several = addresses.size() > 1;
    for (const QHostAddress& address : addresses) {
        DeviceSimulator::Options own = options;
        // m_seed is not 0 here, as a drawn value has its lowest bit set; a device reads 0 as a
        // request to draw a seed of its own.
        own.seed = m_seed;
        if (several) {
            own.initial.mac = MacOfAddress(address);
            own.quiet = true;  // the fleet prints the line with the device's address
        }
        if (!stateDir.isEmpty()) {
            own.statePath = QDir(stateDir).filePath(StateFileName(address));
        }
        m_devices.push_back(std::make_unique<DeviceSimulator>(own));
    }
    m_print = several && !options.quiet;
    if (m_print) {
        ForwardLogLines();
    }
}

// Qt calls this when something connects to a signal of the fleet. Until logLine has a receiver the
// devices' own signals stay unconnected, and a quiet device then skips building its lines.
void DeviceFleet::connectNotify(const QMetaMethod& signal) {
    if (signal == QMetaMethod::fromSignal(&DeviceFleet::logLine)) {
        ForwardLogLines();
    }
}

void DeviceFleet::ForwardLogLines() {
    // Connecting a second time would deliver and print each line twice.
    if (m_forwarding) {
        return;
    }
    m_forwarding = true;
    for (int i = 0; i < size(); ++i) {
        // Every line names its device's address already.
        connect(m_devices[size_t(i)].get(), &DeviceSimulator::logLine, this,
                [this](const QString& line) {
                    if (m_print) {
                        std::fprintf(stdout, "%s\n", line.toUtf8().constData());
                        std::fflush(stdout);
                    }
                    emit logLine(line);
                });
    }
}

DeviceFleet::~DeviceFleet() {
    // A device spread onto a thread goes there, where its sockets and timers live: a thread
    // deletes what waits for deleteLater when it finishes.
    if (!m_threads.empty()) {
        for (std::unique_ptr<DeviceSimulator>& device : m_devices) {
            // release() gives up the ownership first, or m_devices would delete the device once
            // more.
            device.release()->deleteLater();
        }
    }
    for (const std::unique_ptr<QThread>& thread : m_threads) {
        // quit() only asks the event loop to end. wait() is needed because destroying a QThread
        // that still runs aborts the program.
        thread->quit();
        thread->wait();
    }
}

void DeviceFleet::RunOn(DeviceSimulator& device, const std::function<void()>& job) const {
    // A blocking queued call to the current thread would wait for itself forever, so there the job
    // runs directly. Otherwise the caller sleeps until the job is done, which is why a job may
    // refer to the caller's locals.
    if (device.thread() == QThread::currentThread()) {
        job();
    } else {
        QMetaObject::invokeMethod(&device, job, Qt::BlockingQueuedConnection);
    }
}

void DeviceFleet::SpreadOverThreads(int threadCount) {
    const int count = qMin(threadCount, size());
    if (count < 2 || !m_threads.empty()) {
        return;
    }
    for (int t = 0; t < count; ++t) {
        m_threads.push_back(std::make_unique<QThread>());
        m_threads.back()->setObjectName(QStringLiteral("devices %1").arg(t));
        // Qt takes a dispatcher only while the thread has none, so this comes before start().
        m_threads.back()->setEventDispatcher(new EpollDispatcher);
        m_threads.back()->start();
    }
    for (int i = 0; i < size(); ++i) {
        // Round robin: with 5 devices on 2 threads, 0, 2 and 4 go to the first and 1 and 3 to the
        // second. The children of a device move along with it.
        m_devices[size_t(i)]->moveToThread(m_threads[size_t(i % count)].get());
    }
}

MacAddress DeviceFleet::MacOfAddress(const QHostAddress& address) {
    bool isIpv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIpv4);
    MacAddress mac{0x04, 0x12, 0, 0, 0, 0};
    if (isIpv4) {
        WriteNetworkBytes(ipv4, mac.data() + 2);
    } else {
        const Q_IPV6ADDR ipv6 = address.toIPv6Address();
        for (int i = 0; i < 4; ++i) {
            mac[size_t(2 + i)] = ipv6[12 + i];
        }
    }
    return mac;
}

QString DeviceFleet::StateFileName(const QHostAddress& address) {
    return address.toString() + QStringLiteral(".json");
}

DeviceSimulator* DeviceFleet::device(const QHostAddress& address) const {
    const qsizetype index = m_addresses.indexOf(address);
    return index < 0 ? nullptr : m_devices[size_t(index)].get();
}

Expected<void> DeviceFleet::LoadStateFiles() {
    if (!m_stateDir.isEmpty()) {
        const QFileInfo dir(m_stateDir);
        if (dir.exists() && !dir.isDir()) {
            return Failure{Cause::notFolder, 0, m_stateDir};
        }
        if (!dir.exists() && !QDir().mkpath(m_stateDir)) {
            return Failure{Cause::uncreatableFolder, 0, m_stateDir};
        }
    }
    // What killed simulators left, once per folder before any document is read.
    std::map<QString, QStringList> folders;
    for (const std::unique_ptr<DeviceSimulator>& device : m_devices) {
        const QString path = device->options().statePath;
        if (!path.isEmpty()) {
            folders[QFileInfo(path).absolutePath()].append(QFileInfo(path).fileName());
        }
    }
    for (const auto& [folder, names] : folders) {
        RemoveStaleStateTemporaries(folder, names);
    }
    for (const std::unique_ptr<DeviceSimulator>& device : m_devices) {
        // A device without a document reports Cause::missing, which does not count as a refusal.
        if (const Expected<ConfigDocument> loaded = device->LoadStateFile(); Refused(loaded)) {
            return loaded.error();
        }
    }
    return {};
}

Expected<void> DeviceFleet::Listen() {
    for (int i = 0; i < size(); ++i) {
        if (!m_devices[size_t(i)]->Listen(m_addresses[i])) {
            return m_devices[size_t(i)]->listenFailure(m_addresses[i]);
        }
    }
    return {};
}

std::unique_ptr<DeviceFleet> DeviceFleet::ListenOnFreeLoopbackBlock(
    int count, int firstN, const DeviceSimulator::Options& options, const QString& stateDir) {
    // For 3 devices the last n tried is 252. If 81 is taken, the block 80 to 82 is followed by 82
    // to 84.
    for (int n = qMax(1, firstN); n + count - 1 <= 254;) {
        QList<QHostAddress> addresses;
        for (int i = 0; i < count; ++i) {
            addresses.append(QHostAddress(QStringLiteral("127.0.0.%1").arg(n + i)));
        }
        auto fleet = std::make_unique<DeviceFleet>(addresses, options, stateDir);
        if (!fleet->LoadStateFiles()) {
            return nullptr;
        }
        const Expected<void> listening = fleet->Listen();
        if (listening) {
            return fleet;
        }
        // The next block starts past the address that is taken.
        n += int(addresses.indexOf(QHostAddress(listening.error().address))) + 1;
    }
    return nullptr;
}

void DeviceFleet::CloseAllConnections() {
    for (const std::unique_ptr<DeviceSimulator>& device : m_devices) {
        RunOn(*device, [&device] { device->CloseAllConnections(); });
    }
}

}  // namespace tarnel::devsim
