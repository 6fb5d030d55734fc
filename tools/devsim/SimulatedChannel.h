// One channel of a simulated unit as data flows through it: its TCP side (a listener on its
// local port at the unit's address in server mode, one connection at a time; a connection out
// to its remote host in client mode) and its serial side (a loopback plug, a pseudo-terminal
// for a real serial program, or nothing plugged in), with the line's timing when paced. A
// second connection while one is held is reset, unless the first's peer has closed already.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTimer>

#include "config/DeviceConfig.h"

class QSocketNotifier;
class QTcpServer;

namespace tarnel::devsim {

enum class SerialSide {
    Loopback,  // every byte that reaches the serial side comes back
    Pty,       // a pseudo-terminal per channel, for a real serial program
    None,      // bytes go nowhere
};

struct ChannelOptions {
    SerialSide serial = SerialSide::Loopback;
    QString ptyDir;     // Pty: where the link <address>-ch<N> to each terminal goes
    bool pace = false;  // bytes cross the serial side at the configured rate
};

// A listener stops accepting when accept fails for want of descriptors (Qt pauses it): it
// tries again shortly, so that the connections waiting in its backlog are taken once one frees.
void KeepAccepting(QTcpServer* server);

// Bytes released at a line's rate: start bit, data bits, parity bit and stop bits per byte.
class Pacer {
  public:
    // Bytes per second of a serial byte (9600 8N1: 960).
    static double BytesPerSecond(uint8_t serial);
    void SetRate(double bytesPerSecond) { m_rate = bytesPerSecond; }
    void Push(const QByteArray& bytes);
    // What may cross now; the rest waits. nextInMs: when the next byte may cross, -1 if none.
    QByteArray Take(int* nextInMs);
    qsizetype pending() const { return m_pending.size() - m_sent; }
    void Clear() {
        m_pending.clear();
        m_sent = 0;
        m_credit = 0;
    }

  private:
    double m_rate = 0;  // 0: at once
    QByteArray m_pending;
    qsizetype m_sent = 0;
    QElapsedTimer m_clock;
    double m_credit = 0;  // bytes that may cross and have not yet
    qint64 m_lastNs = 0;
};

class SimulatedChannel : public QObject {
    Q_OBJECT
  public:
    // A peer that never reads holds at most this much per direction here.
    static constexpr qint64 kHeldBytes = 4096;

    SimulatedChannel(int number, const ChannelOptions& options, QObject* parent);
    ~SimulatedChannel() override;

    // What the channel is now: called whenever the unit's configuration or address changes;
    // only what differs is redone. A port or remote change takes effect at once.
    void Configure(const QHostAddress& unitAddress, const ChannelConfig& config);
    // The pseudo-terminal's device name, empty unless the serial side is one.
    QString ptyName() const { return m_ptyName; }
    bool listening() const;
    bool connected() const { return m_fd >= 0; }

  signals:
    void logLine(const QString& line);

  private:
    void Listen();
    void Accepted(int fd, const QString& peer);
    void ConnectOut();
    void TakeDescriptor(int fd);
    void DropSocket();
    void Closed();
    void FromNetwork();
    void ToNetwork(const QByteArray& bytes);
    qint64 held() const;
    void ToSerial(const QByteArray& bytes);
    void FromSerial(const QByteArray& bytes);
    void Pump();
    bool OpenPty();
    void ReadPty();
    void HoldSerialBack();
    void Log(const QString& text);

    int m_number;
    ChannelOptions m_options;
    QHostAddress m_unit;
    ChannelConfig m_config;
    bool m_configured = false;
    QTcpServer* m_server = nullptr;
    // The connection as a bare descriptor: a channel moves few bytes, and thousands of them
    // must fit in little memory, so no socket object buffers anything.
    int m_fd = -1;
    QSocketNotifier* m_readable = nullptr;
    QSocketNotifier* m_writable = nullptr;
    QByteArray m_toNetwork;  // what the system did not take yet
    QTimer m_retry;          // client mode: the next connection attempt
    QTimer m_pump;           // paced bytes due
    Pacer m_towardSerial;
    Pacer m_fromSerial;
    int m_ptyMaster = -1;
    int m_ptySlave = -1;  // kept open, so that the master never reads end of file
    QSocketNotifier* m_ptyReadable = nullptr;
    QSocketNotifier* m_ptyWritable = nullptr;  // while bytes wait for the terminal
    QString m_ptyName;
    QString m_ptyLink;
    QByteArray m_toPty;  // waiting for the terminal to take it
};

}  // namespace tarnel::devsim
