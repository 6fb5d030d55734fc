// A commissioning bench: factory units that all answer at one address, connected one after
// another. Only one of them is at the bench address at a time; once a network command moves it
// away it answers at its new address, and after the gap the next unit appears at the bench, as
// if the operator had plugged it in. A unit that is not moved stays until the bench ends.
//
//   tarnel::devsim::DeviceBench bench(3, QHostAddress("127.0.1.200"), options);
//   ASSERT_TRUE(bench.Start());
//   bench.unit(0).state().mac       // 04-12-BE-00-00-01, the first at the bench
//
// Given a state directory, each unit keeps its document there as <MAC>.json; a unit whose
// stored address is another loopback address was commissioned earlier and answers there at
// once, out of the queue.
#pragma once

#include <memory>
#include <vector>

#include <QHostAddress>
#include <QObject>
#include <QTimer>

#include "DeviceSimulator.h"

namespace tarnel::devsim {

class DeviceBench : public QObject {
    Q_OBJECT
  public:
    static constexpr int kMaxUnits = 65535;
    static constexpr int kDefaultGapMs = 500;

    // Every unit gets the options with the factory configuration, its own MAC (MacOfUnit) and,
    // given stateDir, its own state document.
    DeviceBench(int count, const QHostAddress& at, const DeviceSimulator::Options& options,
                const QString& stateDir = {}, int gapMs = kDefaultGapMs, QObject* parent = nullptr);
    ~DeviceBench() override;

    // 04-12-BE-00 and the unit's number (1-based) in two bytes.
    static MacAddress MacOfUnit(int number);

    // Reads the state documents, puts the commissioned units where they answer and the first
    // of the others at the bench: done, or the first failure (a state directory that cannot be
    // made, a document's refusal, an address that cannot be bound), said by StateFileText.
    Expected<void> Start();

    int size() const { return int(m_units.size()); }
    DeviceSimulator& unit(int index) const { return *m_units[size_t(index)]; }
    QHostAddress benchAddress() const { return m_at; }
    // The unit at the bench now, or -1 (between two, or every unit done).
    int current() const { return m_current; }
    // True for a unit that was commissioned before the bench started (its state says so).
    bool commissionedAtStart(int index) const { return m_early[size_t(index)]; }
    void CloseAllConnections();

  signals:
    void logLine(const QString& line);
    // The unit at index answers at the bench address now.
    void unitConnected(int index);

  private:
    void ConnectNext();
    void OnMoved(int index, const QHostAddress& from);
    void Say(const QString& text);

    QHostAddress m_at;
    int m_gapMs;
    bool m_quiet;
    std::vector<std::unique_ptr<DeviceSimulator>> m_units;
    std::vector<bool> m_early;
    int m_next = 0;  // the first unit not yet at the bench
    int m_current = -1;
    QTimer m_gap;
};

}  // namespace tarnel::devsim
