#include "SimulatedChannel.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>

#include "base/Failure.h"
#include "storage/SmallFile.h"
#include "wire/Protocol.h"

namespace tarnel::devsim {

namespace {

constexpr int kRetryMs = 3000;  // a client-mode channel tries its remote host again
constexpr int kResumeAcceptingMs = 50;

// Hands each accepted connection over as its descriptor.
class Listener : public QTcpServer {
  public:
    Listener(std::function<void(int)> accepted, QObject* parent)
        : QTcpServer(parent), m_accepted(std::move(accepted)) {}

  protected:
    void incomingConnection(qintptr fd) override { m_accepted(int(fd)); }

  private:
    std::function<void(int)> m_accepted;
};

// The link to a pseudo-terminal may go there: done when nothing stands there, or a link a
// simulator left behind to a terminal that no longer exists. Anything else (a file, a FIFO, a
// link to something else or to a terminal in use) is not this program's to replace: why, as
// Cause::invalid.
Expected<void> Linkable(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink()) {
        return {};
    }
    if (!info.isSymLink()) {
        return Invalid(QString(), QStringLiteral("something that is not a link stands there; it "
                                                 "is left alone"));
    }
    const QString target = info.symLinkTarget();
    if (!target.startsWith(QLatin1String("/dev/pts/"))) {
        return Invalid(QString(),
                       QStringLiteral("a link to %1 stands there; it is left alone").arg(target));
    }
    if (QFileInfo::exists(target)) {
        return Invalid(QString(), QStringLiteral("a link to the terminal %1, which is in use, "
                                                 "stands there; it is left alone")
                                      .arg(target));
    }
    return {};
}

// The peer has closed (or reset) its end of the connection.
bool PeerGone(int fd) {
    pollfd p{fd, POLLRDHUP, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

QString PeerOf(int fd) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
        return QStringLiteral("?");
    }
    return QStringLiteral("%1:%2")
        .arg(QHostAddress(ntohl(peer.sin_addr.s_addr)).toString())
        .arg(ntohs(peer.sin_port));
}

}  // namespace

void KeepAccepting(QTcpServer* server) {
    QObject::connect(server, &QTcpServer::acceptError, server, [server] {
        QTimer::singleShot(kResumeAcceptingMs, server, [server] {
            if (server->isListening()) {
                server->resumeAccepting();
            }
        });
    });
}

// --- Pacer ----------------------------------------------------------------------------------

double Pacer::BytesPerSecond(uint8_t serial) {
    const SerialSettings s = DecodeSerialByte(serial);
    if (s.baudRate <= 0) {
        return 0;
    }
    return double(s.baudRate) / s.BitsPerByte();
}

void Pacer::Push(const QByteArray& bytes) {
    if (pending() == 0) {
        m_pending.clear();
        m_sent = 0;
        m_credit = 0;  // an idle line saves no time for later bytes
        if (!m_clock.isValid()) {
            m_clock.start();
        }
        m_lastNs = m_clock.nsecsElapsed();
    }
    m_pending += bytes;
}

QByteArray Pacer::Take(int* nextInMs) {
    *nextInMs = -1;
    if (pending() == 0) {
        return {};
    }
    qsizetype count = pending();
    if (m_rate > 0) {
        const qint64 now = m_clock.nsecsElapsed();
        m_credit += double(now - m_lastNs) * m_rate / 1e9;
        m_lastNs = now;
        count = std::min<qsizetype>(count, qsizetype(std::floor(m_credit)));
        m_credit -= double(count);
    }
    const QByteArray out = m_pending.mid(m_sent, count);
    m_sent += count;
    if (m_sent > 65536) {  // what crossed is dropped now and then, not at every byte
        m_pending.remove(0, m_sent);
        m_sent = 0;
    }
    if (pending() > 0) {
        *nextInMs = std::max(1, int(std::ceil((1.0 - m_credit) / m_rate * 1000.0)));
    }
    return out;
}

// --- SimulatedChannel -----------------------------------------------------------------------

SimulatedChannel::SimulatedChannel(int number, const ChannelOptions& options, QObject* parent)
    : QObject(parent), m_number(number), m_options(options), m_retry(this), m_pump(this) {
    m_retry.setSingleShot(true);
    m_pump.setSingleShot(true);
    m_pump.setTimerType(Qt::PreciseTimer);
    connect(&m_retry, &QTimer::timeout, this, &SimulatedChannel::ConnectOut);
    connect(&m_pump, &QTimer::timeout, this, &SimulatedChannel::Pump);
}

// Each descriptor is unwatched before it is closed.
SimulatedChannel::~SimulatedChannel() {
    DropSocket();
    // Only the link it made, and only while it still leads to its terminal.
    if (!m_ptyLink.isEmpty() && QFile::symLinkTarget(m_ptyLink) == m_ptyName) {
        QFile::remove(m_ptyLink);
    }
    delete std::exchange(m_ptyReadable, nullptr);
    delete std::exchange(m_ptyWritable, nullptr);
    if (m_ptyMaster >= 0) {
        close(m_ptyMaster);
    }
    if (m_ptySlave >= 0) {
        close(m_ptySlave);
    }
}

bool SimulatedChannel::listening() const {
    return m_server != nullptr && m_server->isListening();
}

void SimulatedChannel::Log(const QString& text) {
    emit logLine(QStringLiteral("ch%1 %2").arg(m_number).arg(text));
}

void SimulatedChannel::Configure(const QHostAddress& unitAddress, const ChannelConfig& config) {
    const bool first = !m_configured;
    const bool moved = first || unitAddress != m_unit || (config.mode == 0) != (m_config.mode == 0);
    const bool server = config.mode == 0;
    const bool endpoint =
        server ? config.localPort != m_config.localPort
               : config.remoteIp != m_config.remoteIp || config.remotePort != m_config.remotePort;
    const bool serial = first || config.serial != m_config.serial;
    m_unit = unitAddress;
    m_config = config;
    m_configured = true;
    if (serial) {
        const double rate = m_options.pace ? Pacer::BytesPerSecond(config.serial) : 0;
        m_towardSerial.SetRate(rate);
        m_fromSerial.SetRate(rate);
    }
    if (first && m_options.serial == SerialSide::Pty && !OpenPty()) {
        return;
    }
    if (moved || endpoint) {
        DropSocket();
        m_retry.stop();
        if (m_server != nullptr) {
            m_server->close();
        }
        server ? Listen() : ConnectOut();
    }
}

// The listener stays open while a connection is held, so that a peer that closes and comes
// straight back is taken (see Accepted).
void SimulatedChannel::Listen() {
    if (m_config.mode != 0 || listening()) {
        return;
    }
    if (m_config.localPort == kDevicePort) {
        return Log(QStringLiteral("port %1 is the configuration port; the channel stays closed")
                       .arg(kDevicePort));
    }
    if (m_server == nullptr) {
        m_server = new Listener([this](int fd) { Accepted(fd, PeerOf(fd)); }, this);
        KeepAccepting(m_server);
    }
    if (!m_server->listen(m_unit, m_config.localPort)) {
        Log(QStringLiteral("cannot listen on %1:%2 (%3); the channel stays closed")
                .arg(m_unit.toString())
                .arg(m_config.localPort)
                .arg(m_server->errorString()));
    }
}

// One connection at a time. The one held may be gone already, its close not yet read: then
// the channel is free for the new one. Otherwise the new one is reset at once.
void SimulatedChannel::Accepted(int fd, const QString& peer) {
    if (m_fd >= 0 && PeerGone(m_fd)) {
        Closed();
    }
    if (m_fd >= 0) {
        Log(QStringLiteral("connection from %1 reset: the channel is busy").arg(peer));
        const linger hard{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        close(fd);
        return;
    }
    Log(QStringLiteral("connection from %1").arg(peer));
    TakeDescriptor(fd);
}

void SimulatedChannel::ConnectOut() {
    if (m_fd >= 0 || m_config.mode == 0) {
        return;
    }
    const QHostAddress remote(m_config.remoteIp);
    if (m_unit.isLoopback() && !remote.isLoopback()) {
        return Log(QStringLiteral("remote %1 is not a loopback address: not reached from here")
                       .arg(remote.toString()));
    }
    // The socket object only connects; the connection goes on as its descriptor.
    auto* socket = new QTcpSocket(this);
    if (!m_unit.isLoopback()) {
        socket->bind(m_unit);  // from the unit's interface, as the unit connects
    }
    connect(socket, &QTcpSocket::connected, this, [this, socket] {
        const int fd = dup(int(socket->socketDescriptor()));
        socket->abort();
        socket->deleteLater();
        if (fd >= 0) {
            Log(QStringLiteral("connected to %1").arg(PeerOf(fd)));
            TakeDescriptor(fd);
        }
    });
    connect(socket, &QTcpSocket::errorOccurred, this, [this, socket] {
        socket->deleteLater();
        m_retry.start(kRetryMs);
    });
    socket->connectToHost(remote, m_config.remotePort);
}

void SimulatedChannel::TakeDescriptor(int fd) {
    m_fd = fd;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    m_readable = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    m_writable = new QSocketNotifier(fd, QSocketNotifier::Write, this);
    m_writable->setEnabled(false);
    connect(m_readable, &QSocketNotifier::activated, this, &SimulatedChannel::FromNetwork);
    connect(m_writable, &QSocketNotifier::activated, this, [this] { ToNetwork({}); });
}

void SimulatedChannel::DropSocket() {
    if (m_fd < 0) {
        return;
    }
    delete m_readable;
    delete m_writable;
    m_readable = m_writable = nullptr;
    close(std::exchange(m_fd, -1));
    m_toNetwork.clear();
    m_toPty.clear();
    m_towardSerial.Clear();  // what was on its way goes with the connection
    m_fromSerial.Clear();
    m_pump.stop();
    HoldSerialBack();
}

qint64 SimulatedChannel::held() const {
    return m_towardSerial.pending() + m_fromSerial.pending() + m_toNetwork.size() + m_toPty.size();
}

// A closed or broken connection: the channel listens again, or tries its remote again.
void SimulatedChannel::Closed() {
    Log(QStringLiteral("connection closed"));
    DropSocket();
    m_config.mode == 0 ? Listen() : m_retry.start(kRetryMs);
}

// Bytes from the network are taken only while little is held, so that a peer that never
// reads is held back by its own window.
void SimulatedChannel::FromNetwork() {
    while (m_fd >= 0 && held() < kHeldBytes) {
        char buffer[kHeldBytes];
        const ssize_t n = recv(m_fd, buffer, size_t(kHeldBytes - held()), 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        }
        if (n <= 0) {
            return Closed();
        }
        m_towardSerial.Push(QByteArray(buffer, n));
    }
    if (m_readable != nullptr) {
        m_readable->setEnabled(held() < kHeldBytes);
    }
    Pump();
}

void SimulatedChannel::ToNetwork(const QByteArray& bytes) {
    m_toNetwork += bytes;
    while (m_fd >= 0 && !m_toNetwork.isEmpty()) {
        const ssize_t n = send(m_fd, m_toNetwork.constData(), size_t(m_toNetwork.size()),
                               MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        }
        if (n < 0) {
            return Closed();
        }
        m_toNetwork.remove(0, n);
    }
    if (m_toNetwork.isEmpty()) {
        m_toNetwork = QByteArray();  // no buffer kept while idle
    }
    if (m_writable != nullptr) {
        m_writable->setEnabled(!m_toNetwork.isEmpty());
        m_readable->setEnabled(held() < kHeldBytes);
    }
    HoldSerialBack();
}

void SimulatedChannel::ToSerial(const QByteArray& bytes) {
    switch (m_options.serial) {
        case SerialSide::Loopback:
            return FromSerial(bytes);  // the plug sends each byte straight back
        case SerialSide::None:
            return;
        case SerialSide::Pty:
            // What the terminal does not take waits here, and holds the network back (held()
            // counts it), as a line with flow control holds its sender: nothing is dropped.
            m_toPty += bytes;
            while (m_ptyMaster >= 0 && !m_toPty.isEmpty()) {
                const ssize_t n = write(m_ptyMaster, m_toPty.constData(), size_t(m_toPty.size()));
                if (n <= 0) {
                    break;
                }
                m_toPty.remove(0, n);
            }
            if (m_ptyWritable != nullptr) {
                m_ptyWritable->setEnabled(!m_toPty.isEmpty());
            }
            return;
    }
}

void SimulatedChannel::FromSerial(const QByteArray& bytes) {
    m_fromSerial.Push(bytes);
}

void SimulatedChannel::Pump() {
    int towardNext = -1;
    const QByteArray toward = m_towardSerial.Take(&towardNext);
    if (!toward.isEmpty()) {
        ToSerial(toward);
    }
    int backNext = -1;
    if (m_fd >= 0 && m_toNetwork.size() < kHeldBytes) {
        const QByteArray back = m_fromSerial.Take(&backNext);
        if (!back.isEmpty()) {
            ToNetwork(back);
        }
    } else if (m_fromSerial.pending() > 0) {
        backNext = 10;  // the peer is not reading: look again shortly
    }
    const int next = towardNext < 0 ? backNext
                     : backNext < 0 ? towardNext
                                    : std::min(towardNext, backNext);
    if (next >= 0) {
        m_pump.start(next);
    }
    if (m_readable != nullptr) {
        m_readable->setEnabled(held() < kHeldBytes);  // room again: the peer's bytes come on
    }
    HoldSerialBack();
}

bool SimulatedChannel::OpenPty() {
    m_ptyMaster = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_ptyMaster < 0 || grantpt(m_ptyMaster) != 0 || unlockpt(m_ptyMaster) != 0) {
        Log(QStringLiteral("cannot open a pseudo-terminal: %1").arg(SystemError(errno)));
        return false;
    }
    m_ptyName = QString::fromLocal8Bit(ptsname(m_ptyMaster));
    m_ptySlave = open(ptsname(m_ptyMaster), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw{};
    if (m_ptySlave >= 0 && tcgetattr(m_ptySlave, &raw) == 0) {
        cfmakeraw(&raw);  // no echo, no line editing: bytes as they are
        tcsetattr(m_ptySlave, TCSANOW, &raw);
    }
    const QString link =
        QDir(m_options.ptyDir)
            .filePath(QStringLiteral("%1-ch%2").arg(m_unit.toString()).arg(m_number));
    if (const Expected<void> linkable = Linkable(link); !linkable) {
        const QString why = Reason(linkable.error());
        Log(QStringLiteral("no link %1: %2").arg(link, why));
        std::fprintf(stderr, "tarnel-devsim: no link %s: %s\n", qPrintable(link), qPrintable(why));
    } else if (QFile::remove(link), !QFile::link(m_ptyName, link)) {
        Log(QStringLiteral("cannot make the link %1").arg(link));
    } else {
        m_ptyLink = link;  // ours: removed at exit
    }
    m_ptyReadable = new QSocketNotifier(m_ptyMaster, QSocketNotifier::Read, this);
    connect(m_ptyReadable, &QSocketNotifier::activated, this, &SimulatedChannel::ReadPty);
    m_ptyWritable = new QSocketNotifier(m_ptyMaster, QSocketNotifier::Write, this);
    m_ptyWritable->setEnabled(false);
    connect(m_ptyWritable, &QSocketNotifier::activated, this, [this] {
        ToSerial({});  // the terminal took some: more of what waits, then more of the network
        FromNetwork();
    });
    Log(QStringLiteral("serial side %1 (%2)").arg(m_ptyName, m_ptyLink));
    return true;
}

void SimulatedChannel::ReadPty() {
    char buffer[4096];
    const ssize_t n = read(m_ptyMaster, buffer, sizeof buffer);
    if (n > 0 && m_fd >= 0) {  // nobody connected: the bytes go nowhere, as on an idle line
        FromSerial(QByteArray(buffer, n));
        Pump();
    }
    HoldSerialBack();
}

// A network that does not take what the line brings holds the line's sender back, as a
// UART with flow control does: the terminal is not read while that much waits.
void SimulatedChannel::HoldSerialBack() {
    if (m_ptyReadable != nullptr) {
        m_ptyReadable->setEnabled(m_fd < 0 ||
                                  m_fromSerial.pending() + m_toNetwork.size() < kHeldBytes);
    }
}

}  // namespace tarnel::devsim
