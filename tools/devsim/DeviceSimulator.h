// In-process device server: listens on TCP port 65530 of one address, accepts any number of
// connections that all share one device, answers command frames the way the device does and
// misbehaves on demand. Everything runs on the thread's event loop (QTimer), no threads.
//
// Typical test use:
//
//   tarnel::devsim::DeviceSimulator::Options options;
//   options.quiet = true;
//   tarnel::devsim::DeviceSimulator sim(options);
//   QHostAddress address = tarnel::devsim::DeviceSimulator::ListenOnFreeLoopback(sim, 40);
//   ASSERT_FALSE(address.isNull());      // 127.0.0.40 or the next free 127.0.0.N
//   ... connect the tool to address:65530, press buttons ...
//   QTRY_COMPARE(sim.receivedFrames().size(), 1);   // or QSignalSpy on frameReceived
//   EXPECT_EQ(sim.state().channels[2].localPort, 8001);
//
// Answers: 1 -> 33, 2..5 -> 34..37 (channel and value echoed), 17 -> stores the working
// configuration (and writes Options::statePath) then 49 with the configuration, 18 -> 50 with
// the configuration (92-byte payload, 72-byte under form72), 65 -> 66 with the MAC, 67 -> 68
// with 0x45 when the first byte is a multiple of 4 (the MAC then changes) and 0x00 otherwise.
// A network command (1) moves the device as a unit moves: once its echo is sent, it listens at
// the new address and no longer at the old one, while the connections it has stay served. A
// device listening on loopback moves only within 127.0.0.0/8; any other new address, or one
// that cannot be bound, leaves it unreachable for new connections, with a log line.
//
// With Options::interface the unit is that interface instead (see ListenOnInterface): a move
// changes its address and default route, a MAC command its Ethernet address.
//
// A wrong length byte, a channel outside 1..8, an unknown code, an invalid baud code in a
// serial byte, a code listed in failCodes, and a confirm whose state file cannot be written
// are answered with 226 (FA FB E2 00 00 00 FC FD) and change nothing.
//
// frameReceived is emitted once the frame has been applied (state() already shows it); its
// reply may still wait for delayMs or for its fragments, replySent tells when it is out.
#pragma once

#include <functional>

#include <vector>

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QRandomGenerator>
#include <QString>

#include "Interface.h"
#include "SimulatedChannel.h"
#include "StateFile.h"
#include "config/DeviceConfig.h"

class QTcpServer;
class QTcpSocket;

namespace tarnel::devsim {

class DeviceSimulator : public QObject {
    Q_OBJECT
  public:
    // A fault the unit commits on one command, beyond what the options below do to every one:
    // what the tests of a client's judgement need.
    enum class Fault {
        None,       // as the device does
        WrongEcho,  // takes the command, echoes another value
        WrongCode,  // takes the command, answers with another reply code
        Form72,     // answers a configuration query in the 72-byte form
        Stall,      // takes the command, never answers
        Ignore,     // neither takes nor answers it
        Refuse,     // answers 226 and takes nothing
        Close,      // takes the command, closes without an answer
        HalfClose,  // takes the command, writes half its answer, closes
        Reset,      // takes the command, resets the connection
        Torn,       // takes the command, writes its answer without the last three bytes and,
                    // at once, a whole MAC reply behind it
        Late,       // takes the command, holds its answer back until the next one is answered
        Stale,      // takes the command (a confirm), answers with a configuration not kept
    };

    struct Options {
        int fragment = 0;      // > 0: every reply goes out in random pieces of 1..fragment bytes
        bool stray = false;    // 1..7 random bytes (never 0xFA) before every reply
        bool form72 = false;   // configuration replies in the 72-byte form
        QList<int> failCodes;  // commands answered with 226 and not applied
        int closeAfter = 0;    // > 0: a connection is closed after that many command frames
                               // (refused ones count); later bytes on it are ignored
        int delayMs = 0;       // answer that many milliseconds after the command arrived
        bool silent = false;   // apply commands but never answer
        quint32 seed = 0;      // seed of the random faults; 0 picks one (see seed())
        bool quiet = false;    // no log lines on stdout (logLine is still emitted)
        QString label;      // said before every log line's meaning, when several share an address
        QString statePath;  // empty: nothing is loaded or stored
        // The device reports the address it listens on as its IP, with mask 255.255.255.0 and
        // the .1 of that /24 as gateway, where the state document does not name them. False:
        // Options::initial as it is, as a unit fresh from the box reports the factory values.
        bool addressedByListen = true;
        // The eight channels carry bytes on their own ports (see SimulatedChannel); off, only
        // the configuration port 65530 answers.
        bool channels = false;
        ChannelOptions channelOptions;
        // The configuration the device starts with and a state file is laid over.
        DeviceConfig initial = DeviceConfig::FactoryDefaults();
        // The unit is this interface of its namespace (not owned; see ListenOnInterface): its
        // address, mask, gateway and MAC are the interface's, and a network command or a MAC
        // command changes the interface.
        Interface* interface = nullptr;
        bool announce = true;  // with interface: a gratuitous ARP at start and on every move
        // The fault for the command of that index (0-based, over every connection since the
        // start or ClearReceivedFrames); none: every command as the device does.
        std::function<Fault(int index)> faultOf;
    };

    explicit DeviceSimulator(const Options& options, QObject* parent = nullptr);
    DeviceSimulator() : DeviceSimulator(Options{}) {}
    ~DeviceSimulator() override;

    // Reads Options::statePath (a configuration document, laid over Options::initial) into
    // the working and the stored configuration: the document read, or Cause::missing with the
    // defaults (none named too). A file that is not a valid state is refused (Refused), and
    // confirm will never overwrite it.
    Expected<ConfigDocument> LoadStateFile();

    // Listens on address:65530, or at the loopback address its state document names when that
    // is another one, as a unit moved earlier would. False (and errorString()) when it cannot
    // be bound. address stays the device's name (its state file's, its MAC's).
    bool Listen(const QHostAddress& address);
    // Listens on the first 127.0.0.N:65530 that can be bound, N = firstN, firstN + 1, ... 254.
    // Returns that address, or a null QHostAddress when none could be bound.
    // With Options::interface: the configuration's address (its state document's, the factory
    // one, or else the interface's own first address), mask and gateway onto the interface in
    // place of what it had, the interface's MAC as the unit's (unless the document names one,
    // which the interface then takes), announced, and listened at; or why not.
    Expected<void> ListenOnInterface();
    static QHostAddress ListenOnFreeLoopback(DeviceSimulator& simulator, int firstN);
    QHostAddress serverAddress() const;  // null while it is reachable nowhere
    // Where the device is: the address it listens at, or was moved to and could not bind.
    QHostAddress address() const { return m_at; }
    QString errorString() const;
    // Why listening at address:65530 failed, in the system's words (Cause::systemRefused,
    // with the address): "cannot listen on 127.0.0.5:65530: The address is not available".
    Failure listenFailure(const QHostAddress& address) const;

    // The working configuration (changed at once by commands) and the stored one (confirm).
    DeviceConfig state() const { return m_working; }
    DeviceConfig storedState() const { return m_stored; }
    void SetState(const DeviceConfig& state) { m_working = state; }  // working only

    // The last kRecentFrames command frames handled, all connections, in order of arrival. A
    // frame start whose length byte is wrong appears with the bytes examined, its code's
    // shortest frame. Older ones are forgotten, so that a long run keeps its memory.
    static constexpr qsizetype kRecentFrames = 4096;
    QList<QByteArray> receivedFrames() const { return m_received; }
    void ClearReceivedFrames() {
        m_received.clear();
        m_commandIndex = 0;
    }
    // The last kRecentFrames pieces written to a socket, in order (strays and fragments
    // included; replies due at once count one each, though one write carries all of a read's).
    QList<QByteArray> writtenPieces() const { return m_written; }

    // A connection whose replies wait unsent beyond this is not read until they drain, as a
    // device's window would hold the client back.
    static constexpr qint64 kUnsentLimit = 64 * 1024;
    // Reply bytes of every connection not yet taken by the system.
    qint64 unsentBytes() const;

    int connectionCount() const;
    // Closes every connection from the device side. Bytes already written are still
    // delivered; replies still waiting for their delay or their next fragment are dropped.
    void CloseAllConnections();

    Options options() const { return m_options; }
    // Channel index 0..7; only with Options::channels.
    const SimulatedChannel& channel(int index) const { return *m_channels[size_t(index)]; }
    quint32 seed() const { return m_seed; }

  signals:
    void frameReceived(const QByteArray& frame);
    void replySent(const QByteArray& frame);  // when its last byte has been written
    void connectionCountChanged(int count);
    void logLine(const QString& line);
    // A network command took the unit from one address to another (to may be unreachable).
    void moved(const QHostAddress& from, const QHostAddress& to);

  private:
    struct Session;
    void OnNewConnection();
    void OnReadyRead(Session* session);
    bool Backlogged(const Session* session) const;
    static void Remember(QList<QByteArray>& recent, const QByteArray& item);
    void HandleFrame(Session* session, const QByteArray& frame, bool badLength);
    bool StoreConfiguration();
    void CommitFault(Session* session, Fault fault, QByteArray reply, bool moves);
    QHostAddress StartAddress(const QHostAddress& name) const;
    void TakeListenAddress(const QHostAddress& at);
    void MoveTo(uint32_t ip);
    Expected<void> TakeInterfaceAddress();
    Expected<void> PutAddressOnInterface();
    void MoveInterface();
    void ReleaseLeaving();
    void ReadInterfaceMac();
    void GiveInterfaceMac(const MacAddress& before);
    void Report(const Expected<void>& change);
    void UpdateChannels();
    void Queue(Session* session, const QByteArray& reply, bool close, bool move = false);
    void Pump(Session* session);
    void FlushImmediate(Session* session);
    bool describing() const;  // someone reads the log
    void DropSession(Session* session);
    void Log(int sessionId, const char* direction, const QByteArray& bytes, const QString& meaning);

    Options m_options;
    quint32 m_seed = 0;
    QRandomGenerator m_random;
    QElapsedTimer m_clock;
    QTcpServer* m_server = nullptr;
    QList<Session*> m_sessions;
    int m_nextSessionId = 1;
    DeviceConfig m_working;
    DeviceConfig m_stored;
    bool m_stateFileRefused = false;
    ConfigDocument m_stateDocument;  // as read at start: what it names and leaves out
    QHostAddress m_at;
    std::vector<SimulatedChannel*> m_channels;  // children
    QList<QByteArray> m_received;
    int m_commandIndex = 0;  // of the next command, for Options::faultOf
    QByteArray m_held;       // an answer held back by Fault::Late
    QList<QByteArray> m_written;
    // With an interface: the address the unit has on it, and the ones it left that stay until
    // the connections made to them end.
    Interface::Address m_onInterface;
    QList<Interface::Address> m_leaving;
};

}  // namespace tarnel::devsim
