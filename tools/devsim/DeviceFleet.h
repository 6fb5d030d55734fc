// A simulated fleet: one DeviceSimulator per address, each with its own working and stored
// configuration, its own MAC derived from its address and, given a state directory, its own
// configuration document <address>.json there. A fleet of one is the plain simulator: the
// factory MAC, its own log lines, Options::statePath as it is.
//
//   tarnel::devsim::DeviceSimulator::Options options;
//   options.quiet = true;
//   auto fleet = tarnel::devsim::DeviceFleet::ListenOnFreeLoopbackBlock(3, 80, options);
//   ASSERT_NE(fleet, nullptr);      // 127.0.0.80-82 or the next free block
//   fleet->device(1).state().mac    // 04-12-7F-00-00-51
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QThread>

#include "DeviceSimulator.h"
#include "config/Address.h"

namespace tarnel::devsim {

class DeviceFleet : public QObject {
    Q_OBJECT
  public:
    static constexpr int kMaxDevices = 4096;

    // Every device gets the options, with its own MAC in Options::initial when there are
    // several and its own Options::statePath when stateDir is given.
    DeviceFleet(const QList<QHostAddress>& addresses, const DeviceSimulator::Options& options,
                const QString& stateDir = {}, QObject* parent = nullptr);
    ~DeviceFleet() override;

    // 04-12 and the four octets of an IPv4 address (the last four bytes of any other): the
    // first byte a multiple of 4, as the device wants it.
    static MacAddress MacOfAddress(const QHostAddress& address);
    // "<address>.json"
    static QString StateFileName(const QHostAddress& address);

    // Creates the state directory when it is missing, then reads every device's document. The
    // first refusal ends it: the directory's (notFolder, uncreatableFolder) or a document's
    // (see LoadStateFile), said by StateFileText.
    Expected<void> LoadStateFiles();
    // Listens on every address: done, or the Failure of the first that cannot be bound
    // (systemRefused, naming it, with the address); the devices already listening stay so
    // until the fleet goes.
    Expected<void> Listen();
    // A listening fleet of count devices on the first block 127.0.0.N .. N + count - 1 that can
    // be bound, N = firstN, firstN + 1, ..., its state files read; nullptr when there is no
    // such block below 127.0.0.255 or a state file is refused.
    static std::unique_ptr<DeviceFleet> ListenOnFreeLoopbackBlock(
        int count, int firstN, const DeviceSimulator::Options& options,
        const QString& stateDir = {});

    // Moves the devices onto up to threadCount worker threads, each with its own event loop, so
    // that a large fleet answers like as many devices would. From then on only the log lines
    // arrive on this thread: device() must no longer be used.
    void SpreadOverThreads(int threadCount);

    int size() const { return int(m_devices.size()); }
    QHostAddress address(int index) const { return m_addresses[index]; }
    QList<QHostAddress> addresses() const { return m_addresses; }
    DeviceSimulator& device(int index) const { return *m_devices[size_t(index)]; }
    // nullptr when no device has that address.
    DeviceSimulator* device(const QHostAddress& address) const;
    // The seed every device's random faults start from (Options::seed, or one picked).
    quint32 seed() const { return m_seed; }
    void CloseAllConnections();

  signals:
    // Every device's log line; in a fleet of several it starts with the device's address.
    void logLine(const QString& line);

  protected:
    void connectNotify(const QMetaMethod& signal) override;

  private:
    // Passes every device's log lines on (and prints them, printing set); once.
    void ForwardLogLines();
    // Runs job on the thread of the device and waits for it.
    void RunOn(DeviceSimulator& device, const std::function<void()>& job) const;

    QList<QHostAddress> m_addresses;
    QString m_stateDir;
    quint32 m_seed = 0;
    bool m_print = false;
    bool m_forwarding = false;
    std::vector<std::unique_ptr<DeviceSimulator>> m_devices;
    std::vector<std::unique_ptr<QThread>> m_threads;
};

}  // namespace tarnel::devsim
