/*
 * Simulates a bench where factory-fresh devices are plugged in one after another at a single
 * shared address. Start loads each unit's stored state, lets units that already moved to another
 * loopback address listen there, and connects the first remaining unit at the bench address. When
 * that unit reports that it has moved away, OnMoved picks the next in the queue and starts a
 * single-shot timer, whose timeout has ConnectNext put it on the freed address. m_current and
 * m_next carry the queue position between these steps.
 */
#include "DeviceBench.h"

#include <cstdio>

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include "config/Address.h"

namespace tarnel::devsim {

DeviceBench::DeviceBench(int count, const QHostAddress& at, const DeviceSimulator::Options& options,
                         const QString& stateDir, int gapMs, QObject* parent)
    : QObject(parent), m_at(at), m_gapMs(gapMs), m_quiet(options.quiet) {
    // Zero means no seed was given. The OR with 1 keeps a drawn seed from being zero itself, and
    // drawing before the loop gives all units the same one.
    const quint32 seed =
        options.seed != 0 ? options.seed : (QRandomGenerator::global()->generate() | 1u);
    for (int i = 0; i < count; ++i) {
        DeviceSimulator::Options own = options;
        own.seed = seed;
        own.addressedByListen = false;  // fresh from the box: the factory values
        own.initial = DeviceConfig::FactoryDefaults();
        own.initial.mac = MacOfUnit(i + 1);
        own.label = FormatMac(own.initial.mac.data());
        own.quiet = true;  // the bench prints its units' lines
        if (!stateDir.isEmpty()) {
            own.statePath = QDir(stateDir).filePath(own.label + QStringLiteral(".json"));
        }
        m_units.push_back(std::make_unique<DeviceSimulator>(own));
        DeviceSimulator* unit = m_units.back().get();
        connect(unit, &DeviceSimulator::logLine, this, &DeviceBench::Say);
        // The captured i equals the unit's position in m_units, which OnMoved compares with
        // m_current.
        connect(unit, &DeviceSimulator::moved, this,
                [this, i](const QHostAddress& from, const QHostAddress&) { OnMoved(i, from); });
    }
    m_early.assign(m_units.size(), false);
    m_gap.setSingleShot(true);
    connect(&m_gap, &QTimer::timeout, this, &DeviceBench::ConnectNext);
}

DeviceBench::~DeviceBench() = default;

MacAddress DeviceBench::MacOfUnit(int number) {
    // The number fills the last two bytes, high byte first: unit 300 (0x012C) ends in 01, 2C.
    // Numbers above 65535 would repeat addresses, and with them labels and state file names.
    return {0x04, 0x12, 0xBE, 0x00, uint8_t(number >> 8), uint8_t(number)};
}

Expected<void> DeviceBench::Start() {
    QStringList names;
    for (const auto& unit : m_units) {
        if (!unit->options().statePath.isEmpty()) {
            names.append(QFileInfo(unit->options().statePath).fileName());
        }
    }
    if (!names.isEmpty()) {
        // State paths all come from the same stateDir, so the first unit's folder stands for every
        // unit's.
        const QString dir = QFileInfo(m_units.front()->options().statePath).absolutePath();
        if (!QFileInfo(dir).isDir() && !QDir().mkpath(dir)) {
            return Failure{Cause::uncreatableFolder, 0, dir};
        }
        RemoveStaleStateTemporaries(dir, names);
    }
    for (size_t i = 0; i < m_units.size(); ++i) {
        DeviceSimulator& unit = *m_units[i];
        if (const Expected<ConfigDocument> loaded = unit.LoadStateFile(); Refused(loaded)) {
            return loaded.error();
        }
        // Stored at another loopback address: moved and confirmed in an earlier session.
        const uint32_t stored = unit.state().ip;
        // A unit stored at the bench address itself, or at a non-loopback one, stays in the queue.
        m_early[i] = QHostAddress(stored).isLoopback() && QHostAddress(stored) != m_at;
        if (m_early[i] && !unit.Listen(QHostAddress(stored))) {
            return unit.listenFailure(QHostAddress(stored));
        }
    }
    m_next = 0;
    while (m_next < size() && m_early[size_t(m_next)]) {
        ++m_next;
    }
    if (m_next < size()) {
        DeviceSimulator& first = *m_units[size_t(m_next)];
        if (!first.Listen(m_at)) {
            return first.listenFailure(m_at);
        }
        m_current = m_next++;
        emit unitConnected(m_current);
    }
    return {};
}

void DeviceBench::OnMoved(int index, const QHostAddress& from) {
    // Only the connected unit leaving the bench address advances the queue; later moves, or moves
    // of early units, change nothing here.
    if (index != m_current || from != m_at) {
        return;
    }
    m_current = -1;
    // The next unit of the queue, past any commissioned earlier.
    while (m_next < size() && m_early[size_t(m_next)]) {
        ++m_next;
    }
    if (m_next < size()) {
        m_gap.start(m_gapMs);
    } else {
        Say(QStringLiteral("bench: every unit has left %1").arg(m_at.toString()));
    }
}

void DeviceBench::ConnectNext() {
    DeviceSimulator& unit = *m_units[size_t(m_next)];
    if (!unit.Listen(m_at)) {
        // The moved unit's listener is closed; anything else holding the port is retried.
        Say(QStringLiteral("bench: cannot listen on %1:%2 (%3); trying again")
                .arg(m_at.toString())
                .arg(kDevicePort)
                .arg(unit.errorString()));
        // m_next has not advanced, so the retry takes the same unit.
        m_gap.start(m_gapMs);
        return;
    }
    // m_next may now point at an early unit; OnMoved skips it before the next connection.
    m_current = m_next++;
    Say(QStringLiteral("bench: unit %1 of %2 (%3) connected at %4")
            .arg(m_current + 1)
            .arg(size())
            .arg(unit.options().label, m_at.toString()));
    emit unitConnected(m_current);
}

void DeviceBench::Say(const QString& text) {
    if (!m_quiet) {
        std::fprintf(stdout, "%s\n", text.toUtf8().constData());
        std::fflush(stdout);
    }
    // Emitted even when quiet, which silences only stdout.
    emit logLine(text);
}

void DeviceBench::CloseAllConnections() {
    for (const auto& unit : m_units) {
        unit->CloseAllConnections();
    }
}

}  // namespace tarnel::devsim
