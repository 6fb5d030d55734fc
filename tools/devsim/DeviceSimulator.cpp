/*
 * Runs one unit on a TCP server: bytes from a socket go through the session's assembler, frames
 * through HandleFrame into m_working, and replies through Queue back to the socket. A reply due at
 * once leaves with FlushImmediate at the end of the read; a delayed, fragmented or stray-prefixed
 * one waits in outgoing for Pump. Commands change m_working, and a confirm copies it to m_stored.
 * LoadStateFile has to run before Listen or ListenOnInterface, since both settle the address by
 * the loaded document. A network command normally ends in MoveTo once its echo is written.
 */
#include "DeviceSimulator.h"

#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>

#include <QMetaMethod>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTime>
#include <QTimer>

#include "DeviceLogic.h"
#include "config/DeviceConfig.h"
#include "wire/CommandFrames.h"
#include "wire/FrameDescription.h"
#include "wire/FrameTrace.h"
#include "wire/Protocol.h"

namespace tarnel::devsim {

// One connection. A child of its socket, so both go together with the socket's deleteLater
// and nothing running on the stack ever sees either freed.
struct DeviceSimulator::Session : QObject {
    // One entry of the queue that Pump empties. bytes goes on the wire, and reply is its tail
    // without the strays, so that the log can show the two apart; a closing entry has neither.
    struct Outgoing {
        qint64 dueNs = 0;  // on m_clock
        QByteArray bytes;  // strays then the reply
        QByteArray reply;
        bool close = false;
        bool move = false;  // the network command's echo: the device moves once it is out
    };

    explicit Session(QTcpSocket* s) : QObject(s), socket(s), timer(this) {
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);  // a delay must never end early
    }

    int id = 0;
    QTcpSocket* socket;
    QTimer timer;
    CommandAssembler assembler;
    int commands = 0;
    bool closing = false;  // the close-after count is reached: nothing more is read
    // Set by DropSession. The object lives on until the socket's deleteLater runs, so loops still
    // on the stack test this flag before they go on.
    bool dead = false;
    QList<Outgoing> outgoing;
    // Replies due at once, gathered over one read and written with one system call.
    QByteArray immediate;
    // The same replies one by one, since immediate joins them while the log and replySent need
    // each on its own.
    QList<QByteArray> immediateReplies;
    bool moveAfterImmediate = false;
    // Bytes of the front entry already written; back to 0 when that entry is done.
    qsizetype sentOfFront = 0;
    qint64 queuedBytes = 0;  // of outgoing, not yet written to the socket
};

namespace {

// What an accepted socket takes from the system before it is read: a few reads of the
// reassembly buffer, so that a connection that is not read holds its client back.
constexpr qint64 kSocketReadBuffer = 4096;
// The system caps it at its own limit (net.core.somaxconn).
constexpr int kListenBacklog = 65535;

}  // namespace

DeviceSimulator::DeviceSimulator(const Options& options, QObject* parent)
    : QObject(parent),
      m_options(options),
      m_server(new QTcpServer(this)),
      m_working(options.initial),
      m_stored(m_working) {
    // Setting the lowest bit keeps a drawn seed from being 0, the value that asks for a drawn one.
    m_seed = options.seed != 0 ? options.seed : (QRandomGenerator::global()->generate() | 1u);
    m_random.seed(m_seed);
    m_clock.start();
    m_server->setListenBacklogSize(kListenBacklog);
    connect(m_server, &QTcpServer::newConnection, this, &DeviceSimulator::OnNewConnection);
    KeepAccepting(m_server);
    if (options.channels) {
        // With options.channels off the list stays empty and UpdateChannels does nothing. Channel
        // numbers start at 1, so m_channels[i] is channel i + 1 and follows m_working.channels[i].
        for (int i = 0; i < kChannelCount; ++i) {
            auto* channel = new SimulatedChannel(i + 1, options.channelOptions, this);
            connect(channel, &SimulatedChannel::logLine, this,
                    [this](const QString& line) { Log(0, "--", {}, line); });
            m_channels.push_back(channel);
        }
    }
}

// The channels follow the unit's configuration and address, each only where it changed.
void DeviceSimulator::UpdateChannels() {
    for (size_t i = 0; i < m_channels.size(); ++i) {
        m_channels[i]->Configure(m_at, m_working.channels[i]);
    }
}

DeviceSimulator::~DeviceSimulator() {
    for (Session* session : m_sessions) {
        // Disconnected first, because abort() would otherwise report to DropSession, which takes
        // sessions out of the list this loop walks.
        session->socket->disconnect(this);
        session->socket->abort();
    }
}

Expected<ConfigDocument> DeviceSimulator::LoadStateFile() {
    if (m_options.statePath.isEmpty()) {
        return Failure{Cause::missing};
    }
    // The document is read into a copy, so a refused one changes neither configuration.
    DeviceConfig loaded = m_options.initial;
    Expected<ConfigDocument> document = devsim::LoadStateFile(m_options.statePath, &loaded);
    m_stateFileRefused = Refused(document);
    if (m_stateFileRefused) {
        return document;
    }
    // A missing document leaves m_stateDocument naming nothing. Which fields it names decides
    // later, in Listen or ListenOnInterface, what may be filled in from the address.
    m_stateDocument = document.value_or(ConfigDocument{});
    m_working = loaded;
    m_stored = loaded;
    return document;
}

bool DeviceSimulator::Listen(const QHostAddress& address) {
    const QHostAddress at = StartAddress(address);
    // m_at is set only after the bind has succeeded, so after a failure ListenOnFreeLoopback can
    // simply call again with the next address.
    if (!m_server->listen(at, kDevicePort)) {
        return false;
    }
    m_at = at;
    if (m_options.addressedByListen) {
        TakeListenAddress(at);
    }
    UpdateChannels();
    return true;
}

// A device whose stored configuration names another loopback address was moved there.
QHostAddress DeviceSimulator::StartAddress(const QHostAddress& name) const {
    if (!m_stateDocument.ip || !name.isLoopback()) {
        return name;
    }
    const QHostAddress stored(*m_stateDocument.ip);
    return stored.isLoopback() ? stored : name;
}

void DeviceSimulator::TakeListenAddress(const QHostAddress& at) {
    bool isIpv4 = false;
    const quint32 ip = at.toIPv4Address(&isIpv4);
    if (!isIpv4) {
        return;
    }
    for (DeviceConfig* config : {&m_working, &m_stored}) {
        if (!m_stateDocument.ip) {
            config->ip = ip;
        }
        if (!m_stateDocument.mask) {
            config->mask = 0xFFFFFF00u;
        }
        if (!m_stateDocument.gateway) {
            config->gate = (ip & 0xFFFFFF00u) | 1u;
        }
    }
}

void DeviceSimulator::MoveTo(uint32_t ip) {
    const QHostAddress to(ip);
    if (to == m_at) {
        if (m_options.interface != nullptr) {
            MoveInterface();  // the mask and the route change even where the address stays
        }
        return;
    }
    const bool wasListening = m_server->isListening();
    // This stops new connections only. Accepted sockets stay open, so the client that sent the
    // network command keeps its connection to the old address.
    m_server->close();
    if (m_options.interface != nullptr) {
        MoveInterface();  // the address is there before the unit listens at it
    }
    const QHostAddress from = m_at;
    m_at = to;
    QString where;
    if (m_options.interface == nullptr && from.isLoopback() && !to.isLoopback()) {
        where = QStringLiteral(
            "not a loopback address: unreachable from here, as a unit moved "
            "to another subnet");
    } else if (!m_server->listen(to, kDevicePort)) {
        where = QStringLiteral("cannot listen there (%1): unreachable for new connections")
                    .arg(m_server->errorString());
    } else {
        where = QStringLiteral("new connections reach it there");
    }
    UpdateChannels();  // the channels follow the unit
    Log(0, "--", {},
        QStringLiteral("moved from %1 to %2:%3%4: %5")
            .arg(from.toString(), to.toString())
            .arg(kDevicePort)
            .arg(wasListening ? QString() : QStringLiteral(" (was unreachable)"), where));
    // Emitted last, when the old address no longer has this listener and the new one has been
    // tried, so a receiver can put another unit at the old address.
    emit moved(from, to);
}

// For steps whose failure does not stop the unit: the reason goes to stderr even when quiet, and
// to the log, and the caller carries on.
void DeviceSimulator::Report(const Expected<void>& change) {
    if (!change) {
        const QString reason = Reason(change.error());
        std::fprintf(stderr, "tarnel-devsim: %s\n", qPrintable(reason));
        Log(0, "--", {}, reason);
    }
}

// The interface's address, mask and MAC as the unit's where nothing else names them.
Expected<void> DeviceSimulator::TakeInterfaceAddress() {
    Interface& nic = *m_options.interface;
    const Expected<QList<Interface::Address>> held = nic.addresses();
    if (!held) {
        return held.error();
    }
    const Expected<MacAddress> mac = nic.mac();
    if (!mac) {
        return mac.error();
    }
    for (DeviceConfig* config : {&m_working, &m_stored}) {
        if (m_options.addressedByListen && !m_stateDocument.ip && !held->isEmpty()) {
            config->ip = held->front().ip;
            config->mask =
                m_stateDocument.mask ? config->mask : Interface::MaskOf(held->front().prefix);
            config->gate =
                m_stateDocument.gateway ? config->gate : (config->ip & config->mask) | 1u;
        }
        config->mac = m_stateDocument.mac ? *m_stateDocument.mac : *mac;
    }
    // Every address found counts as left behind at first; PutAddressOnInterface takes the unit's
    // own off the list before the rest are removed.
    m_leaving = *held;
    // The interface is written only if the document names a MAC other than the one it has.
    if (m_stateDocument.mac && *m_stateDocument.mac != *mac) {
        return nic.SetMac(m_working.mac);
    }
    return {};
}

// The unit's address onto the interface, in place of the others.
Expected<void> DeviceSimulator::PutAddressOnInterface() {
    Interface& nic = *m_options.interface;
    m_onInterface = {m_working.ip, Interface::PrefixOf(m_working.mask)};
    if (const Expected<void> kept = nic.KeepSecondaries(); !kept) {
        return kept;
    }
    // Added before ReleaseLeaving takes the others away, so the interface is not left without an
    // address in between.
    if (const Expected<void> added = nic.AddAddress(m_onInterface); !added) {
        return added;
    }
    m_leaving.removeAll(m_onInterface);
    ReleaseLeaving();
    return {};
}

// The address has to be on the interface before listen(), as the system normally refuses to bind
// one it does not hold. Failing to read the interface, to add the address or to listen ends the
// start, while a failed default route or announcement is only reported. m_options.interface must
// be set.
Expected<void> DeviceSimulator::ListenOnInterface() {
    Interface& nic = *m_options.interface;
    if (const Expected<void> taken = TakeInterfaceAddress(); !taken) {
        return taken;
    }
    if (const Expected<void> put = PutAddressOnInterface(); !put) {
        return put;
    }
    Report(nic.SetDefaultRoute(m_working.gate));
    if (m_options.announce) {
        Report(nic.Announce(m_working.ip));
    }
    m_at = QHostAddress(m_working.ip);
    if (!m_server->listen(m_at, kDevicePort)) {
        return listenFailure(m_at);
    }
    UpdateChannels();
    return {};
}

// A network command as a unit takes it: the new address beside the old one while the
// connections made to the old one last, then the default route, then the announcement.
void DeviceSimulator::MoveInterface() {
    Interface& nic = *m_options.interface;
    const Interface::Address to{m_working.ip, Interface::PrefixOf(m_working.mask)};
    if (to != m_onInterface) {
        const Expected<void> added = nic.AddAddress(to);
        Report(added);
        // m_onInterface still names the old address and that one is not marked as leaving, so a
        // later network command starts from the true state.
        if (!added) {
            return;
        }
        // The old address waits here until its connections are gone. Going back to an address that
        // is still waiting takes it off the list again, or ReleaseLeaving would remove the one in
        // use.
        m_leaving.append(m_onInterface);
        m_leaving.removeAll(to);
        m_onInterface = to;
    }
    ReleaseLeaving();
    Report(nic.SetDefaultRoute(m_working.gate));
    if (m_options.announce) {
        Report(nic.Announce(m_working.ip));
    }
}

// The unit's MAC is the interface's, whoever changed it.
void DeviceSimulator::ReadInterfaceMac() {
    if (m_options.interface != nullptr) {
        // If the interface cannot be read, the last known MAC stays.
        m_working.mac = m_options.interface->mac().value_or(m_working.mac);
    }
}

// A MAC command taken: the interface gets it, and the unit reports what the interface has.
void DeviceSimulator::GiveInterfaceMac(const MacAddress& before) {
    if (m_options.interface != nullptr && m_working.mac != before) {
        Report(m_options.interface->SetMac(m_working.mac));
        m_working.mac = m_options.interface->mac().value_or(before);
    }
}

// Each address left behind goes off the interface once no connection made to it is open.
void DeviceSimulator::ReleaseLeaving() {
    Interface* nic = m_options.interface;
    // A copy to walk over, since the loop takes entries out of m_leaving.
    const QList<Interface::Address> leaving = m_leaving;
    bool released = false;
    for (const Interface::Address& address : leaving) {
        const QHostAddress at(address.ip);
        const bool held = std::any_of(m_sessions.begin(), m_sessions.end(), [&](const Session* s) {
            return !s->dead && s->socket->localAddress() == at;
        });
        if (!held) {
            Report(nic->RemoveAddress(address));
            m_leaving.removeAll(address);
            released = true;
        }
    }
    // With the server closed, as at the start and during a move to another address, the caller
    // sets the route itself right afterwards.
    if (released && m_server->isListening()) {
        // Taking the old primary off may take the default route with it.
        Report(nic->SetDefaultRoute(m_working.gate));
    }
}

QHostAddress DeviceSimulator::ListenOnFreeLoopback(DeviceSimulator& simulator, int firstN) {
    for (int n = qMax(1, firstN); n <= 254; ++n) {
        const QHostAddress address(QStringLiteral("127.0.0.%1").arg(n));
        if (simulator.Listen(address)) {
            return address;
        }
        // Only a taken address leads to the next try; after any other error the search ends with a
        // null address.
        if (simulator.m_server->serverError() != QAbstractSocket::AddressInUseError) {
            break;
        }
    }
    return QHostAddress();
}

QHostAddress DeviceSimulator::serverAddress() const {
    return m_server->serverAddress();
}

QString DeviceSimulator::errorString() const {
    return m_server->errorString();
}

Failure DeviceSimulator::listenFailure(const QHostAddress& address) const {
    Failure failure{Cause::systemRefused};
    // The address goes along as a number too, by which DeviceFleet finds where to continue its
    // search for a free block. It is 0 for an address that cannot be expressed as IPv4.
    failure.address = address.toIPv4Address();
    failure.detail = QStringLiteral("cannot listen on %1:%2: %3")
                         .arg(address.toString())
                         .arg(kDevicePort)
                         .arg(errorString());
    return failure;
}

int DeviceSimulator::connectionCount() const {
    return int(m_sessions.size());
}

qint64 DeviceSimulator::unsentBytes() const {
    qint64 total = 0;
    for (const Session* session : m_sessions) {
        total += session->queuedBytes + session->socket->bytesToWrite();
    }
    return total;
}

void DeviceSimulator::Remember(QList<QByteArray>& recent, const QByteArray& item) {
    if (recent.size() >= kRecentFrames) {
        recent.removeFirst();
    }
    recent.append(item);
}

void DeviceSimulator::CloseAllConnections() {
    // A copy, because disconnectFromHost can report the disconnect at once and DropSession then
    // shortens m_sessions. Entries still in outgoing are given up, while what the socket already
    // holds is still sent.
    const QList<Session*> sessions = m_sessions;
    for (Session* session : sessions) {
        session->outgoing.clear();
        session->queuedBytes = 0;
        session->timer.stop();
        session->socket->disconnectFromHost();
    }
}

void DeviceSimulator::OnNewConnection() {
    // One newConnection signal can stand for several waiting clients, so the loop runs until none
    // is left.
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        // Replies are small; each piece should leave at once.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        socket->setReadBufferSize(kSocketReadBuffer);
        auto* session = new Session(socket);
        session->id = m_nextSessionId++;
        m_sessions.append(session);
        connect(socket, &QTcpSocket::readyRead, this, [this, session] { OnReadyRead(session); });
        connect(socket, &QTcpSocket::disconnected, this, [this, session] { DropSession(session); });
        // Replies draining: a connection held back goes on once they are below the limit.
        // Queued, because the socket tells of written bytes from inside pump's flush; on the
        // session, so that the call goes with it.
        connect(
            socket, &QTcpSocket::bytesWritten, session,
            [this, session] {
                if (!Backlogged(session)) {
                    OnReadyRead(session);
                }
            },
            Qt::QueuedConnection);
        connect(&session->timer, &QTimer::timeout, this, [this, session] { Pump(session); });
        Log(session->id, "--", {},
            QStringLiteral("connection from %1:%2")
                .arg(socket->peerAddress().toString())
                .arg(socket->peerPort()));
        emit connectionCountChanged(connectionCount());
        // The client may have left, or its first bytes may have arrived, before the signals were
        // connected above. Neither is signalled again, so both are checked here.
        if (socket->state() != QAbstractSocket::ConnectedState) {
            DropSession(session);
        } else if (socket->bytesAvailable() > 0) {
            OnReadyRead(session);
        }
    }
}

void DeviceSimulator::DropSession(Session* session) {
    // A scripted reset gets here twice, once from the disconnect that abort() reports and once by
    // its own call. The second ends here, so the count is announced once.
    if (session->dead) {
        return;
    }
    session->dead = true;
    session->timer.stop();
    m_sessions.removeOne(session);
    session->socket->disconnect(this);
    session->socket->deleteLater();
    Log(session->id, "--", {}, QStringLiteral("connection closed"));
    // This may have been the last connection holding an address that the unit has moved away from.
    if (m_options.interface != nullptr && !m_leaving.isEmpty()) {
        ReleaseLeaving();
    }
    emit connectionCountChanged(connectionCount());
}

// Adds what waits in outgoing to what the socket has taken but not sent. Exactly kUnsentLimit is
// still allowed: reading pauses above it and resumes once bytesWritten finds the sum at or below
// it.
bool DeviceSimulator::Backlogged(const Session* session) const {
    return session->queuedBytes + session->socket->bytesToWrite() > kUnsentLimit;
}

// The conditions are tested on every round, because handling a frame can drop the session, start
// its closing or fill its queue. Bytes not read stay in the socket until bytesWritten brings
// control back here.
void DeviceSimulator::OnReadyRead(Session* session) {
    while (!session->dead && !session->closing && session->socket->bytesAvailable() > 0 &&
           !Backlogged(session)) {
        // Only what fits behind the held bytes, so that nothing held is ever given up.
        char arrival[kFrameBufferSize];
        const qint64 got = session->socket->read(arrival, session->assembler.room());
        if (got <= 0) {
            break;
        }
        // Collected first and handled after, so that nothing a handler triggers can touch
        // the buffer while it is being scanned.
        const QList<CommandAssembler::Frame> frames = session->assembler.Feed(arrival, int(got));
        for (const CommandAssembler::Frame& frame : frames) {
            // Frames behind the one that started the closing are dropped unanswered, even if they
            // came in the same read.
            if (session->dead || session->closing) {
                break;
            }
            HandleFrame(session, frame.bytes, frame.badLength);
        }
        FlushImmediate(session);
    }
}

// The same condition as in Log, so a description is built just when a line will be.
bool DeviceSimulator::describing() const {
    return !m_options.quiet ||
           isSignalConnected(QMetaMethod::fromSignal(&DeviceSimulator::logLine));
}

void DeviceSimulator::FlushImmediate(Session* session) {
    if (session->dead || session->immediate.isEmpty()) {
        return;
    }
    session->socket->write(session->immediate);
    session->socket->flush();
    // Both lists are emptied before replySent is emitted, so a slot that leads back here finds
    // nothing to send twice.
    session->immediate.clear();
    const QList<QByteArray> replies = std::exchange(session->immediateReplies, {});
    for (const QByteArray& reply : replies) {
        Remember(m_written, reply);
        Log(session->id, "TX", reply, describing() ? DescribeReply(reply) : QString());
        emit replySent(reply);
    }
    // The echo is on its way over the old connection by now. Several network commands in one read
    // make one move, to the last address they set.
    if (std::exchange(session->moveAfterImmediate, false)) {
        MoveTo(m_working.ip);
    }
}

namespace {

// Only these change what a channel is: the unit's address and a channel's settings.
bool ChangesChannels(const QByteArray& frame) {
    const Command code = FrameView(frame).command();
    for (const Command changing : {CMD_SET_NETWORK, CMD_SET_LOCAL_PORT, CMD_SET_REMOTE_PORT,
                                   CMD_SET_SERIAL, CMD_SET_REMOTE_IP}) {
        if (code == changing) {
            return true;
        }
    }
    return false;
}

}  // namespace

void DeviceSimulator::HandleFrame(Session* session, const QByteArray& frame, bool badLength) {
    // The index counts from 0 over all connections, bad and ignored frames included, so a script
    // picks commands by their order of arrival at the unit.
    const Fault fault = m_options.faultOf ? m_options.faultOf(m_commandIndex) : Fault::None;
    ++m_commandIndex;
    // An ignored frame leaves the configuration alone and does not count towards closeAfter.
    if (fault == Fault::Ignore) {
        Log(session->id, "RX", frame, QStringLiteral("ignored, as scripted"));
        Remember(m_received, frame);
        emit frameReceived(frame);
        return;
    }
    HandledCommand handled;
    if (badLength || fault == Fault::Refuse) {
        handled.reply = FailedReply();
        handled.meaning =
            DescribeCommand(frame) + (badLength ? QStringLiteral(" -> refused: wrong length byte")
                                                : QStringLiteral(" -> refused, as scripted"));
    } else {
        // First the interface's present MAC, then the copy: before then holds what the interface
        // has, and GiveInterfaceMac writes to it only if this command changed the MAC.
        ReadInterfaceMac();
        const DeviceConfig before = m_working;
        handled = HandleCommand(m_working, frame, m_options.form72 || fault == Fault::Form72,
                                m_options.failCodes, describing());
        // The confirm's reply is given up when the document cannot be written, so the client is
        // not told of a configuration that was not stored.
        if (handled.confirm && !StoreConfiguration()) {
            m_working = before;
            handled.reply = FailedReply();
            handled.meaning += QStringLiteral(" -> refused: the state file cannot be written");
        }
        GiveInterfaceMac(before.mac);
    }
    Log(session->id, "RX", frame, handled.meaning);
    ++session->commands;
    // With closeAfter 2 the second command is still answered; the close is queued further down,
    // behind its reply.
    if (m_options.closeAfter > 0 && session->commands >= m_options.closeAfter) {
        session->closing = true;
    }
    // Judged by the reply, so a refused network command, answered with RPL_FAILED, moves nothing.
    const bool moves = FrameView(handled.reply).reply() == RPL_NETWORK;
    // Form72 and Refuse have already shaped the reply above, and it goes out the ordinary way.
    if (fault != Fault::None && fault != Fault::Form72 && fault != Fault::Refuse) {
        CommitFault(session, fault, handled.reply, moves);
    } else if (m_options.silent) {
        Log(session->id, "..", {}, QStringLiteral("silent: no answer"));
        // There is no echo to wait for, so the move happens at once.
        if (moves) {
            MoveTo(m_working.ip);
        }
    } else {
        Queue(session, handled.reply + std::exchange(m_held, {}), false, moves);
    }
    if (session->closing && !session->dead) {
        Queue(session, {}, true);
    }
    Remember(m_received, frame);
    if (ChangesChannels(frame)) {
        UpdateChannels();
    }
    emit frameReceived(frame);
}

// What a scripted fault makes of the reply the command would get.
void DeviceSimulator::CommitFault(Session* session, Fault fault, QByteArray reply, bool moves) {
    // The command has already been handled; this alters what the client hears of it. The cases
    // that break share the Queue call at the end and keep the move, while those that return have
    // settled the answer themselves.
    switch (fault) {
        case Fault::WrongEcho:
            // Four bytes follow the payload, so size - 5 is its last byte: a reply with one
            // payload byte is 9 long and index 4 is changed. XOR with 1 is sure to give a
            // different value.
            reply[reply.size() - 5] = char(reply.at(reply.size() - 5) ^ 0x01);
            break;
        case Fault::WrongCode:
            reply = MakeFrame(RPL_SET_MAC, QByteArray(1, char(kMacSetSuccess)));
            break;
        case Fault::Torn:
            // The first frame loses its last three bytes and a whole MAC reply follows directly in
            // their place.
            reply.chop(3);
            reply += HandleCommand(m_working, RequestCommand(CMD_QUERY_MAC), false, {}).reply;
            break;
        case Fault::Stale: {
            // Built from a copy, so m_working stays as it is. The reply claims a local port for
            // channel 1 that is one higher, 65535 becoming 0.
            DeviceConfig other = m_working;
            other.channels[0].localPort = uint16_t(other.channels[0].localPort + 1);
            reply = MakeFrame(RPL_CONFIRM, EncodeConfigPayload(other, kLongConfigLayout));
            break;
        }
        case Fault::Late:
            // Kept for the unit, not the session: the next reply that goes out, on whichever
            // connection, takes this one along behind it.
            m_held = reply;
            return;
        case Fault::Stall:
            Log(session->id, "..", {}, QStringLiteral("no answer, as scripted"));
            return;
        case Fault::Close:
        case Fault::HalfClose:
            // Half the bytes go first, 4 of an 8 byte reply, and HandleFrame queues the close
            // behind them.
            if (fault == Fault::HalfClose) {
                Queue(session, reply.left(reply.size() / 2), false, false);
            }
            session->closing = true;
            return;  // the close is queued behind
        case Fault::Reset: {
            // Lingering switched on with a time of 0 turns the close into a TCP reset. It has to
            // be set before abort(), while the socket still has its descriptor.
            const linger hard{1, 0};
            setsockopt(int(session->socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard,
                       sizeof hard);
            session->socket->abort();
            DropSession(session);
            return;
        }
        default:
            break;
    }
    Queue(session, reply + std::exchange(m_held, {}), false, moves);
}

// m_stored follows only after the document has been written; without a statePath it is kept in
// memory alone. A document refused at load is left untouched, and every confirm then fails.
bool DeviceSimulator::StoreConfiguration() {
    if (!m_options.statePath.isEmpty()) {
        QString error;
        if (m_stateFileRefused) {
            error = QStringLiteral("%1 was refused at start and is not overwritten")
                        .arg(m_options.statePath);
        } else {
            QStringList warnings;
            if (const Expected<void> saved =
                    SaveStateFile(m_options.statePath, m_working, &warnings);
                !saved) {
                error = StateFileText(saved.error());
            }
            for (const QString& warning : warnings) {
                std::fprintf(stderr, "tarnel-devsim: %s: %s\n", qPrintable(m_options.statePath),
                             qPrintable(warning));
            }
        }
        if (!error.isEmpty()) {
            std::fprintf(stderr, "tarnel-devsim: %s\n", qPrintable(error));
            return false;
        }
    }
    m_stored = m_working;
    return true;
}

void DeviceSimulator::Queue(Session* session, const QByteArray& reply, bool close, bool move) {
    // An empty queue is part of the condition, or this reply would overtake those still waiting.
    const bool atOnce = !close && m_options.delayMs == 0 && m_options.fragment == 0 &&
                        !m_options.stray && session->outgoing.isEmpty();
    if (atOnce) {
        session->immediate += reply;
        session->immediateReplies.append(reply);
        session->moveAfterImmediate = session->moveAfterImmediate || move;
        return;
    }
    FlushImmediate(session);  // what is due at once goes before what waits
    Session::Outgoing item;
    item.move = move;
    // Each entry gets the same delay, so due times do not decrease along the queue and Pump needs
    // to look at the front entry only.
    item.dueNs = m_clock.nsecsElapsed() + qint64(qMax(0, m_options.delayMs)) * 1000000;
    item.close = close;
    if (!close) {
        if (m_options.stray) {
            // bounded leaves out its upper end, so this gives 1 to 7 strays.
            const int count = int(m_random.bounded(1, 8));
            for (int i = 0; i < count; ++i) {
                // Never 0xFA, so strays can never start or fake a frame.
                item.bytes.append(char(m_random.bounded(0, 0xFA)));
            }
        }
        item.bytes.append(reply);
        item.reply = reply;
    }
    session->queuedBytes += item.bytes.size();
    session->outgoing.append(item);
    // Started with 0 even for a delayed entry, as Pump works out the wait. A running timer already
    // serves an earlier entry and is left alone.
    if (!session->timer.isActive()) {
        session->timer.start(0);
    }
}

void DeviceSimulator::Pump(Session* session) {
    while (!session->dead && !session->outgoing.isEmpty()) {
        Session::Outgoing& item = session->outgoing.front();
        const qint64 waitNs = item.dueNs - m_clock.nsecsElapsed();
        if (waitNs > 0) {
            // Rounded up to whole milliseconds, so that the timer does not fire before the entry
            // is due: 1500000 ns left become 2 ms.
            session->timer.start(int((waitNs + 999999) / 1000000));
            return;
        }
        if (item.close) {
            session->outgoing.clear();
            session->queuedBytes = 0;
            // May drop the session at once; nothing of it is used after this.
            session->socket->disconnectFromHost();
            return;
        }
        qsizetype piece = item.bytes.size() - session->sentOfFront;
        if (m_options.fragment > 0) {
            // With fragment 3 a piece has 1, 2 or 3 bytes, but no more than the entry has left.
            piece = qMin(piece, qsizetype(m_random.bounded(1, m_options.fragment + 1)));
        }
        const QByteArray bytes = item.bytes.mid(session->sentOfFront, piece);
        // Once written, the bytes count in the socket's bytesToWrite; leaving them here too would
        // make Backlogged count them twice.
        session->queuedBytes -= piece;
        session->socket->write(bytes);
        session->socket->flush();
        Remember(m_written, bytes);
        session->sentOfFront += piece;
        const bool more = m_options.fragment > 0;
        if (session->sentOfFront >= item.bytes.size()) {
            const qsizetype strays = item.bytes.size() - item.reply.size();
            if (strays > 0) {
                Log(session->id, "TX", item.bytes.left(strays), QStringLiteral("stray bytes"));
            }
            // Copied out, because removeFirst destroys the entry that item refers to.
            const QByteArray reply = item.reply;
            const bool move = item.move;
            session->outgoing.removeFirst();
            session->sentOfFront = 0;
            Log(session->id, "TX", reply, describing() ? DescribeReply(reply) : QString());
            emit replySent(reply);
            if (move) {
                MoveTo(m_working.ip);
            }
        }
        // This holds after the last piece of an entry as well, so the next entry begins in a turn
        // of its own and Pump checks again whether it is due.
        if (more) {
            // A turn of the event loop between pieces, so that they leave separately.
            if (!session->dead && !session->outgoing.isEmpty()) {
                session->timer.start(1);
            }
            return;
        }
    }
}

void DeviceSimulator::Log(int sessionId, const char* direction, const QByteArray& bytes,
                          const QString& meaning) {
    // Nobody to read it: a busy fleet should not spend its time on lines.
    if (m_options.quiet && !isSignalConnected(QMetaMethod::fromSignal(&DeviceSimulator::logLine))) {
        return;
    }
    // The window's trace format; the device's address is the one it listens on.
    const QLatin1String code(direction);
    const TraceDirection way = code == QLatin1String("TX")   ? TraceDirection::Sent
                               : code == QLatin1String("RX") ? TraceDirection::Received
                                                             : TraceDirection::Event;
    // Session 0 stands for the unit itself, whose lines carry no connection number.
    QString said = sessionId == 0 ? meaning : QStringLiteral("#%1 %2").arg(sessionId).arg(meaning);
    if (!m_options.label.isEmpty()) {
        said = m_options.label + QStringLiteral(": ") + said;
    }
    const QString line =
        TraceLine(QDateTime::currentDateTimeUtc(), way, m_at.toString(), bytes, said);
    emit logLine(line);
    if (!m_options.quiet) {
        std::fprintf(stdout, "%s\n", line.toUtf8().constData());
        std::fflush(stdout);
    }
}

}  // namespace tarnel::devsim
