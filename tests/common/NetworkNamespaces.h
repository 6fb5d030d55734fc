// Network namespaces for the tests that need a real Ethernet segment (as root; skipped else):
// running the tools that build them, and a small segment of their own, a switch (a bridge in a
// namespace of its own) with hosts on it, each a namespace with one veth "eth0" on the switch.
// Everything made carries the test process's id and goes in every outcome; nothing reaches the
// host's own namespace.
#pragma once

#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <utility>

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

namespace tarnel::test {

// Runs a program to its end; its standard output, or nothing when it failed.
inline QString Output(const QStringList& command, int* exitCode = nullptr) {
    QProcess process;
    process.start(command.front(), command.mid(1));
    process.waitForFinished(10000);
    if (exitCode != nullptr) {
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

inline bool Succeeds(const QStringList& command) {
    int code = -1;
    Output(command, &code);
    return code == 0;
}

inline bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 5000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QThread::msleep(20);
    }
    return true;
}

// The namespaces go in every outcome, also when a test aborts.
struct NamespaceGuard {
    QStringList names;
    ~NamespaceGuard() { Release(); }
    void Release() {
        for (const QString& name : std::exchange(names, {})) {
            Succeeds({"ip", "netns", "del", name});
        }
    }
};

// Why this process cannot make network namespaces, or nothing.
inline QString WhyNoNamespaces() {
    if (geteuid() != 0) {
        return QStringLiteral("needs root to make network namespaces (running as uid %1)")
            .arg(geteuid());
    }
    return {};
}

// A switch and hosts on it. A host is known by its role ("ctl", "u1", ...): its namespace is
// tarnel-sm-PID-N-ROLE, its port on the switch p-ROLE.
class SegmentLab {
  public:
    SegmentLab() {
        static int made = 0;
        m_prefix = QStringLiteral("tarnel-sm-%1-%2-").arg(getpid()).arg(++made);
    }
    ~SegmentLab() {
        for (auto& [role, process] : m_units) {
            process->terminate();
            if (!process->waitForFinished(5000)) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }
    SegmentLab(const SegmentLab&) = delete;
    SegmentLab& operator=(const SegmentLab&) = delete;

    // The switch; empty when made, else why not.
    QString Make() {
        if (const QString why = WhyNoNamespaces(); !why.isEmpty()) {
            return why;
        }
        if (!Namespace(QStringLiteral("sw"))) {
            return QStringLiteral("cannot make network namespaces here (ip netns add failed)");
        }
        const QString sw = Netns(QStringLiteral("sw"));
        const bool bridged = Succeeds({"ip", "-n", sw, "link", "add", "br0", "type", "bridge"}) &&
                             Succeeds({"ip", "-n", sw, "link", "set", "br0", "up"});
        return bridged ? QString() : QStringLiteral("cannot make a bridge");
    }

    QString Netns(const QString& role) const { return m_prefix + role; }

    // A host on the switch with the Ethernet address mac on its eth0, plugged or not.
    bool AddHost(const QString& role, const QString& mac, bool plugged = true) {
        const QString ns = Netns(role);
        const QString sw = Netns(QStringLiteral("sw"));
        const QString port = QStringLiteral("p-") + role;
        return Namespace(role) &&
               Succeeds({"ip", "link", "add", "eth0", "netns", ns, "address", mac, "type", "veth",
                         "peer", "name", port, "netns", sw}) &&
               Succeeds({"ip", "-n", sw, "link", "set", port, "master", "br0"}) &&
               Succeeds({"ip", "-n", ns, "link", "set", "lo", "up"}) &&
               Succeeds({"ip", "-n", ns, "link", "set", "eth0", "up"}) && Plug(role, plugged);
    }
    // Its switch port up or down, as a person plugs it in or pulls it out.
    bool Plug(const QString& role, bool plugged) {
        return Succeeds({"ip", "-n", Netns(QStringLiteral("sw")), "link", "set",
                         QStringLiteral("p-") + role, plugged ? "up" : "down"});
    }
    // Runs a command in the host's namespace: "ip netns exec NS COMMAND...".
    QStringList In(const QString& role, const QStringList& command) const {
        return QStringList{"ip", "netns", "exec", Netns(role)} + command;
    }
    bool Run(const QString& role, const QStringList& command) {
        return Succeeds(In(role, command));
    }

    // tarnel-devsim --interface eth0 in the host's namespace; true once it listens.
    bool StartUnit(const QString& role, const QStringList& extra) {
        const QString ready = m_dir.filePath(role + QStringLiteral(".ready"));
        auto process = std::make_unique<QProcess>();
        const QStringList command = In(role, QStringList{TARNEL_DEVSIM_PROGRAM, "--interface",
                                                         "eth0", "--ready", ready, "--quiet"} +
                                                 extra);
        process->start(command.front(), command.mid(1));
        QProcess& unit = *process;
        m_units[role] = std::move(process);
        // waitForFinished is the pause between looks, and sees the unit end.
        return WaitUntil([&] { return QFile::exists(ready) || unit.waitForFinished(20); }) &&
               QFile::exists(ready);
    }
    // The host's IPv4 addresses on eth0 ("inet 192.168.1.11/24 ...").
    QString Addresses(const QString& role) const {
        return Output({"ip", "-4", "-n", Netns(role), "-o", "addr", "show", "dev", "eth0"});
    }
    QString Dir() const { return m_dir.path(); }

  private:
    bool Namespace(const QString& role) {
        if (!Succeeds({"ip", "netns", "add", Netns(role)})) {
            return false;
        }
        m_guard.names.append(Netns(role));
        return true;
    }

    QString m_prefix;
    NamespaceGuard m_guard;  // released last: the units end before their namespaces go
    std::map<QString, std::unique_ptr<QProcess>> m_units;
    QTemporaryDir m_dir;
};

}  // namespace tarnel::test
