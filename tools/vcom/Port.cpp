/*
 * Bridges one pseudo-terminal and one socket connection to a unit's channel, with a fixed buffer
 * for each direction. Start opens the terminal and, by mode, may dial the unit or listens for it;
 * OnEvents notes which side is ready and Pump moves the bytes; Tick notices applications coming
 * and going and runs the timeouts. An application's stay is a session, which outlives its close
 * until the written bytes are out or time is up. Setting changes leave through m_requests, their
 * answers come back to SettingDone, and the end of a session asks for the setting it found.
 */
#include "Port.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "PortLink.h"
#include "base/Failure.h"
#include "config/Address.h"
#include "documents/ConfigDocument.h"
#include "eventloop/Clock.h"
#include "wire/Protocol.h"

namespace tarnel::vcom {

namespace {

constexpr int kConnectMs = 3000;
// The wait between attempts doubles from the first to the greatest: 100, 200, 400, 800, 1600 and
// then 2000 ms.
constexpr int kFirstRetryMs = 100;
constexpr int kMaxRetryMs = 2000;

}  // namespace

// A byte whose rate decodes to zero or less gives 9600, so the terminal is handed a positive rate.
LineSetting LineSettingOf(uint8_t serial) {
    const SerialSettings s = DecodeSerialByte(serial);
    return {s.baudRate > 0 ? s.baudRate : 9600, s.stopFlag != 0};
}

// Lays a rate and stop bits over a serial byte and keeps its data bits and parity. The rate must
// have a code, which OnTermios checks before it calls this.
uint8_t WithLineSetting(uint8_t serial, const LineSetting& setting) {
    const SerialSettings s = DecodeSerialByte(serial);
    return EncodeSerialByte(uint8_t(BaudCodeOfRate(setting.baud)), uint8_t(s.dataFlag),
                            uint8_t(s.parity), setting.twoStopBits ? 1 : 0);
}

Port::Port(Reactor& reactor, size_t index, PortSetup setup, SettingRequests requests)
    : m_reactor(reactor),
      m_index(index),
      m_setup(std::move(setup)),
      m_requests(std::move(requests)) {
    m_serial = m_setup.config.serial;
    m_setting = LineSettingOf(m_serial);
}

Port::~Port() = default;

void Port::Log(const QString& text) const {
    std::fprintf(stderr, "tarnel-vcom: %s: %s\n", qPrintable(m_setup.path), qPrintable(text));
}

Expected<void> Port::Start() {
    if (Expected<void> opened = m_pty.Open(m_setting, m_setup.access); !opened) {
        return opened;
    }
    if (Expected<void> placed = PlaceLink(m_setup.path, m_pty.slaveName()); !placed) {
        return placed;
    }
    const QString channel = serverMode() ? QStringLiteral("server, %1:%2")
                                               .arg(DottedAddress(m_setup.unit))
                                               .arg(m_setup.config.localPort)
                                         : QStringLiteral("client of %1:%2")
                                               .arg(DottedAddress(m_setup.config.remoteIp))
                                               .arg(m_setup.config.remotePort);
    // In client mode the unit dials in, so the listener runs from the start, whether or not an
    // application holds the port.
    if (!serverMode()) {
        if (!m_listener.Listen(m_setup.config.remoteIp, m_setup.config.remotePort) ||
            !m_reactor.Add(m_listener.fd(), EPOLLIN, const_cast<char*>(&m_listenerTag))) {
            return SystemRefused(QStringLiteral("cannot listen at %1:%2 for the unit")
                                     .arg(DottedAddress(m_setup.config.remoteIp))
                                     .arg(m_setup.config.remotePort),
                                 errno);
        }
        m_state = State::Listening;
    }
    Log(QStringLiteral("ready at %1 (channel %2, %3, %4)")
            .arg(m_pty.slaveName())
            .arg(m_setup.channel)
            .arg(channel, SerialText(m_serial)));
    if (serverMode() && m_setup.always) {
        Connect();
    }
    return {};
}

void Port::Stop() {
    RemoveLink(m_setup.path, m_pty.slaveName());
}

void Port::Tick(int64_t nowMs) {
    if (m_pty.fd() < 0) {
        return;
    }
    // A close may be noticed here or in ReadPty; m_appOpen makes the later of the two do nothing.
    // After a change, the checks below wait for the next tick.
    const bool open = m_pty.applicationOpen();
    if (open != m_appOpen) {
        return open ? AppOpened() : AppClosed();  // its hang-up may wait behind a full buffer
    }
    if (!m_appOpen && !m_session && m_pty.readable()) {
        LeftBehind();
    }
    // One that opened, set and closed between two ticks (stty -F) had a session of its own:
    // the setting lasted as long.
    if (!m_appOpen && !m_session && !m_asked && !(m_pty.current() == m_setting)) {
        Log(QStringLiteral("a setting made while no application holds the port lasts no longer "
                           "than its program: the port stays at %1")
                .arg(SerialText(m_serial)));
        m_pty.Apply(m_setting);
    }
    // One deadline serves two waits: while bytes are still going out, passing it discards the
    // rest; once m_lingering is set, it is the planned end of the session.
    if (draining() && nowMs >= m_drainDueMs) {
        m_lingering ? EndSession() : Discard();  // what came since is a next opener's
    }
    // m_dueMs is the time of the next attempt while Waiting and the limit of the current one while
    // Connecting.
    if (m_state == State::Waiting && nowMs >= m_dueMs) {
        Connect();
    } else if (m_state == State::Connecting && nowMs >= m_dueMs) {
        ConnectFailed(QStringLiteral("no answer within %1 ms").arg(kConnectMs));
    }
}

// One that opened, wrote and closed between two ticks (echo > PORT) left its bytes, or a
// termios packet (stty -F), in the pseudo-terminal.
void Port::LeftBehind() {
    const Pty::Read r = m_pty.ReadPacket(m_toUnit + m_toUnitLength, kBuffer - m_toUnitLength);
    m_toUnitLength += size_t(std::max<ssize_t>(0, r.data));
    if (r.data > 0) {
        // These bytes get a session of their own, which starts closing at once, so the usual drain
        // deadline applies. m_appOpen stays false.
        BeginSession();
        Closing();
    }
}

void Port::AppOpened() {
    m_appOpen = true;
    m_drainDueMs = 0;  // one came back before what the last one wrote was out: it goes on
    m_lingering = false;
    // A session still draining is taken over, not begun anew, so the setting to put back at its
    // end stays the one found before the first opener.
    if (!m_session) {
        BeginSession();
    }
    Watch();
    Pump();
}

void Port::AppClosed() {
    m_appOpen = false;
    m_toPtyLength = 0;  // nobody is there to read it, as on a port nobody holds
    // Watch must run before Closing: it clears m_ptyIn when it stops watching the terminal, and
    // Closing sets it again so that Pump reads the rest.
    Watch();
    Closing();
}

// If a read is already under way, RequestRead sends no second one, and the answer to the first
// supplies m_sessionSerial.
void Port::BeginSession() {
    m_session = true;
    m_sessionSerial = m_serial;  // until the read says otherwise
    m_readStartsSession = true;
    RequestRead();
    if (serverMode() && m_state == State::Idle) {
        Connect();
    }
}

void Port::Closing() {
    m_drainDueMs = MonotonicMs() + kDrainMs;
    m_lingering = false;
    // Taken before Pump sends more, so Drained can work out how many bytes went after the close.
    m_bytesAtClose = m_bytesToUnit;
    m_ptyIn = true;  // what is still in the pseudo-terminal is read out
    Pump();
}

// All the application wrote went to the unit: as a real port's close waits until its line
// carried it, the connection stays for the line's time of what went since the close (a tick
// at least, so the unit takes what the connection brought before its end).
void Port::Drained() {
    if (!linked()) {
        return EndSession();
    }
    const SerialSettings s = DecodeSerialByte(m_serial);
    // A start bit, the data bits, a parity bit if there is one, and the stop bits: 8E1 takes 1 + 8
    // + 1 + 1 = 11.
    const int bitsPerByte =
        1 + (s.dataFlag != 0 ? 8 : 7) + (s.parity != 0 ? 1 : 0) + (s.stopFlag != 0 ? 2 : 1);
    // At 9600 bit/s and 10 bits a byte, 960 bytes take 960 * 10 * 1000 / 9600 = 1000 ms. The floor
    // of 1 keeps a rate of zero from being a divisor.
    const int64_t lineMs =
        int64_t(m_bytesToUnit - m_bytesAtClose) * bitsPerByte * 1000 / std::max(1, s.baudRate);
    m_lingering = true;
    // The deadline set by Closing stays the upper bound: a long line time, or even the 100 ms, is
    // cut short by it.
    m_drainDueMs = std::min(m_drainDueMs, MonotonicMs() + std::max<int64_t>(100, lineMs));
}

// m_session is cleared before the setting goes back, so SetDone treats a set still unanswered as
// belonging to no session. With always, or in client mode, the connection outlives the session.
void Port::EndSession() {
    m_session = false;
    m_drainDueMs = 0;
    m_lingering = false;
    PutBack();
    if (serverMode() && !m_setup.always) {
        Disconnect();
    }
}

void Port::Discard() {
    const size_t left = m_toUnitLength + m_pty.Discard();
    // Where the connection outlives the session, bytes left here would reach the unit during the
    // next one.
    m_toUnitLength = 0;
    if (left > 0) {
        Log(QStringLiteral("%1 bytes written before the port closed were discarded: the unit "
                           "did not take them within %2 ms")
                .arg(left)
                .arg(kDrainMs));
    }
    EndSession();
}

void Port::Connect() {
    if (!m_socket.Open() || !m_socket.Connect(m_setup.unit, m_setup.config.localPort)) {
        return ConnectFailed(SystemError(errno));
    }
    // Writability or an error marks the end of the attempt, and OnEvents handles both. Watch later
    // changes this same registration to both directions.
    if (!m_reactor.Add(m_socket.fd(), EPOLLOUT, const_cast<char*>(&m_socketTag))) {
        return ConnectFailed(SystemError(errno));
    }
    m_state = State::Connecting;
    m_dueMs = MonotonicMs() + kConnectMs;
}

void Port::Connected() {
    // Read before it is cleared below. A nonzero wait means that a connection was lost or an
    // attempt failed, so a first connection that needed a second try counts as a reconnect too.
    const bool again = m_backoffMs > 0;
    m_state = State::Bridged;
    m_backoffMs = 0;
    m_reconnects += again ? 1 : 0;
    if (serverMode()) {
        Log(QStringLiteral("%1 %2:%3")
                .arg(again ? QStringLiteral("reconnected to") : QStringLiteral("connected to"),
                     DottedAddress(m_setup.unit))
                .arg(m_setup.config.localPort));
    } else {
        Log(QStringLiteral("the unit connected in at %1:%2")
                .arg(DottedAddress(m_setup.config.remoteIp))
                .arg(m_setup.config.remotePort));
    }
    // Client mode has no waits, so again stays false there and the mode is tested as well. A first
    // connection in server mode asks nothing here, as BeginSession does so for a session.
    if (again || !serverMode()) {
        RequestRead();  // a unit that restarted holds its stored setting
    }
    Watch();
    Pump();
}

void Port::ConnectFailed(const QString& reason) {
    m_socket.Close();
    // The flag tells of the closed descriptor. Left set, it would make Watch pass over the next
    // connection, which would keep the narrow events it was added with.
    m_socketEdge = false;
    if (!wanted()) {
        m_state = State::Idle;
        m_backoffMs = 0;
        return;
    }
    // Looks at the old wait, so the failure that first reaches 2000 ms is still logged. With waits
    // of 100, 200, 400, 800, 1600 and 2000 ms, the seventh failure in a row is the first without a
    // line.
    const bool saidBefore = m_backoffMs >= kMaxRetryMs;
    m_backoffMs = std::min(kMaxRetryMs, std::max(kFirstRetryMs, m_backoffMs * 2));
    m_state = State::Waiting;
    m_dueMs = MonotonicMs() + m_backoffMs;
    if (!saidBefore) {
        Log(QStringLiteral("cannot connect to %1:%2 (%3); trying again every %4 ms at most")
                .arg(DottedAddress(m_setup.unit))
                .arg(m_setup.config.localPort)
                .arg(reason)
                .arg(kMaxRetryMs));
    }
}

// Ends the connection but not the session. Bytes waiting in m_toUnit stay there for the next
// connection, whereas Disconnect drops them.
void Port::UnitGone(const QString& reason) {
    m_socket.Close();
    m_socketEdge = false;
    m_socketIn = m_socketOut = false;
    if (!serverMode()) {
        m_state = State::Listening;
        Log(QStringLiteral("the unit's connection ended (%1); listening again").arg(reason));
        return;
    }
    if (!wanted()) {
        m_state = State::Idle;
        return;
    }
    Log(QStringLiteral("the unit went away (%1); reconnecting").arg(reason));
    // Not zero, so that Connected can tell a reconnect; if the attempt fails, the next wait is 200
    // ms.
    m_backoffMs = kFirstRetryMs;
    m_state = State::Waiting;
    m_dueMs = MonotonicMs() + m_backoffMs;
}

void Port::Disconnect() {
    // Taken before the state changes, so that giving up an unfinished attempt logs no
    // disconnection.
    const bool wasLinked = linked();
    m_socket.Close();
    m_socketEdge = false;
    m_socketIn = m_socketOut = false;
    m_toUnitLength = 0;
    m_state = State::Idle;
    m_backoffMs = 0;
    if (wasLinked) {
        Log(
            QStringLiteral("the last application closed the port: disconnected, the channel "
                           "is free"));
    }
}

void Port::Accept() {
    if (linked()) {
        Socket second;
        while (m_listener.AcceptInto(second)) {
            Log(QStringLiteral("a second connection from the unit refused: one at a time"));
            second.Close();
        }
        return;
    }
    if (!m_listener.AcceptInto(m_socket)) {
        return;
    }
    if (!m_reactor.Add(m_socket.fd(), EPOLLIN, const_cast<char*>(&m_socketTag))) {
        m_socket.Close();
        return;
    }
    Connected();
}

void Port::OnEvents(const void* tag, uint32_t events) {
    if (tag == &m_listenerTag) {
        return Accept();
    }
    // A hang-up or an error counts as something to read, because the read reports the end and its
    // reason.
    const bool in = (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0;
    const bool out = (events & EPOLLOUT) != 0;
    if (tag == &m_socketTag) {
        if (m_state == State::Connecting) {
            int error = m_socket.ConnectError();
            // The event can tell of a failure although the socket gives no error code; it is then
            // taken as refused, so that it does not pass for a success.
            if (error == 0 && (events & (EPOLLERR | EPOLLHUP)) != 0) {
                error = ECONNREFUSED;
            }
            return error == 0 ? Connected() : ConnectFailed(SystemError(error));
        }
        // An edge is told once, so readiness is kept in the flags until a read or a write finds
        // that side exhausted.
        m_socketIn = m_socketIn || in;
        m_socketOut = m_socketOut || out;
        if ((events & (EPOLLHUP | EPOLLERR)) != 0 && !m_appOpen) {
            return UnitGone(QStringLiteral("the connection was reset"));  // nobody reads it
        }
    } else {
        m_ptyIn = m_ptyIn || in;  // data, a termios packet, or the last application's hang-up
        m_ptyOut = m_ptyOut || out;
    }
    Pump();
}

// Edge-triggered: each side is worked until it would block, or its buffer is full or empty;
// what it still has waits for the buffer to change, not for another wake-up.
void Port::Pump() {
    for (bool moved = true; moved;) {
        moved = false;
        if (m_socketIn && linked() && m_appOpen && m_toPtyLength < kBuffer) {
            moved = ReadSocket() || moved;
        }
        if (m_ptyOut && m_appOpen && m_toPtyLength > 0) {
            // The call stands before moved: the other way round, it would be skipped once an
            // earlier step had moved something.
            moved = WritePty() || moved;
        }
        if (m_ptyIn && (m_appOpen || draining()) && m_toUnitLength < kBuffer) {
            moved = ReadPty() || moved;
        }
        if (m_socketOut && linked() && m_toUnitLength > 0) {
            moved = SendToUnit() || moved;
        }
    }
    // m_ptyIn is still set when the loop stopped at a full buffer, so an empty m_toUnit alone does
    // not count as done.
    if (draining() && !m_appOpen && !m_ptyIn && m_toUnitLength == 0 && !m_lingering) {
        Drained();
    }
}

bool Port::ReadPty() {
    const size_t room = kBuffer - m_toUnitLength;
    const Pty::Read r = m_pty.ReadPacket(m_toUnit + m_toUnitLength, room);
    if (r.data > 0) {
        m_toUnitLength += size_t(r.data);
        return true;
    }
    if (r.termios) {
        OnTermios();
        return true;
    }
    // Cleared before AppClosed, whose Closing sets it again. Cleared afterwards, it would hide
    // what is still unread when m_toUnit has filled up.
    m_ptyIn = false;
    if (r.closed && m_appOpen) {
        AppClosed();
    }
    return false;  // nothing now (again), or a failure the next edge tells again
}

bool Port::ReadSocket() {
    const size_t room = kBuffer - m_toPtyLength;
    const ssize_t n = m_socket.Receive(reinterpret_cast<uint8_t*>(m_toPty + m_toPtyLength), room);
    if (n > 0) {
        m_toPtyLength += size_t(n);
        m_bytesFromUnit += uint64_t(n);
        // A read that fills the room leaves the flag set, as more may be waiting that gives no new
        // edge.
        m_socketIn = size_t(n) == room;  // a short read took all there was
        return true;
    }
    m_socketIn = false;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return false;
    }
    UnitGone(n == 0 ? QStringLiteral("it closed the connection")
                    : QStringLiteral("the connection was reset: ") + SystemError(errno));
    return false;
}

bool Port::SendToUnit() {
    const ssize_t n = m_socket.Send(m_toUnit, m_toUnitLength);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        m_socketOut = false;
        return false;
    }
    if (n < 0) {
        m_socketOut = false;
        UnitGone(QStringLiteral("the connection was reset: ") + SystemError(errno));
        return false;
    }
    // Moves the unsent rest to the front, where the next send starts: of 10 bytes with 4 sent, 6
    // move. The ranges can overlap, hence memmove.
    std::memmove(m_toUnit, m_toUnit + n, m_toUnitLength - size_t(n));
    m_toUnitLength -= size_t(n);
    m_bytesToUnit += uint64_t(n);
    // Zero counts as no progress, or Pump could go round without end.
    return n > 0;
}

bool Port::WritePty() {
    const ssize_t n = m_pty.Write(m_toPty, m_toPtyLength);
    if (n <= 0) {
        m_ptyOut = false;  // full: the application reads slowly; the hang-up says the rest
        return false;
    }
    std::memmove(m_toPty, m_toPty + n, m_toPtyLength - size_t(n));
    m_toPtyLength -= size_t(n);
    return true;
}

// Each descriptor is in the epoll set once, edge-triggered, for both directions: the pty only
// while an application holds it (it hangs up otherwise), the connection while it is linked.
void Port::Watch() {
    constexpr uint32_t kBoth = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
    if (!m_appOpen && m_ptyWatched) {
        m_reactor.Remove(m_pty.fd());
        m_ptyWatched = false;
        m_ptyIn = m_ptyOut = false;
    } else if (m_appOpen && !m_ptyWatched) {
        m_ptyWatched = m_reactor.Add(m_pty.fd(), kBoth, const_cast<char*>(&m_ptyTag));
        m_ptyIn = m_ptyOut = true;  // try at once: what is there gives no new edge
    }
    if (linked() && !m_socketEdge) {
        m_socketEdge = m_reactor.Modify(m_socket.fd(), kBoth, const_cast<char*>(&m_socketTag));
        m_socketIn = m_socketOut = true;
    }
}

void Port::OnTermios() {
    if (!m_setup.termios || m_reading || !m_session) {
        return;  // the read's answer looks again; with no session nothing is asked
    }
    const LineSetting asked = m_pty.current();
    // A set still unanswered must not stop here: an application that goes from 9600 to 19200 and
    // back before the answer matches m_setting again, yet the unit has to be asked for 9600.
    if (asked == m_setting && !m_asked) {
        return;
    }
    if (asked.baud == 0 || BaudCodeOfRate(asked.baud) == 0) {
        Log(QStringLiteral("setting refused: %1 is not a rate the unit has (%2); the port "
                           "stays at %3")
                .arg(asked.baud == 0 ? QStringLiteral("the rate asked for")
                                     : QStringLiteral("%1 bit/s").arg(asked.baud),
                     KnownRatesText(), SerialText(m_serial)));
        m_pty.Apply(m_setting);
        return;
    }
    const uint8_t serial = WithLineSetting(m_serial, asked);
    // Skips a setting already on its way, or one the unit is taken to have when nothing is on its
    // way.
    if (m_asked == serial || (!m_asked && serial == m_serial)) {
        return;
    }
    m_asked = serial;
    m_requests({m_index, m_setup.unit, m_setup.channel, serial});
}

void Port::RequestRead() {
    if (!m_reading) {
        m_reading = true;
        m_requests({m_index, m_setup.unit, m_setup.channel, 0, SettingKind::Read});
    }
}

void Port::SettingDone(const SettingRequest& request, const Expected<uint8_t>& serial) {
    switch (request.kind) {
        case SettingKind::Read:
            m_reading = false;
            if (!serial) {
                Log(QStringLiteral("cannot read the channel's setting (%1); the port stays at %2")
                        .arg(Reason(serial.error()), SerialText(m_serial)));
                // Cleared on failure too, so that a later read, made after a reconnect, is not
                // taken for the setting the session found.
                m_readStartsSession = false;
                // OnTermios put off changes made during the read, so they are looked at now.
                OnTermios();
                return;
            }
            // The setting to put back comes from the read that began the session. One made after a
            // reconnect may show what the session itself had set.
            if (m_readStartsSession && m_session) {
                m_sessionSerial = *serial;
            }
            m_readStartsSession = false;
            return Follow(*serial);
        case SettingKind::Set:
            return SetDone(request.serial, serial);
        case SettingKind::PutBack:
            if (serial) {
                m_serial = *serial;
                m_setting = LineSettingOf(*serial);
                Log(QStringLiteral("the unit is back at %1, as the session found it")
                        .arg(SerialText(*serial)));
            } else {
                Log(QStringLiteral("cannot put the unit back at %1 (%2)")
                        .arg(SerialText(request.serial), Reason(serial.error())));
            }
            return;
    }
}

void Port::Follow(uint8_t serial) {
    // Taken before m_setting is replaced: the application's changes are its differences from the
    // old value.
    const LineSetting before = m_setting;
    const LineSetting asked = m_pty.current();
    if (serial != m_serial) {
        Log(QStringLiteral("the unit holds %1 (the port had %2): the port follows")
                .arg(SerialText(serial), SerialText(m_serial)));
    }
    m_serial = serial;
    m_setting = LineSettingOf(serial);
    if (asked == before || !m_session) {  // no change of the application's to lay over
        if (!(asked == m_setting)) {
            m_pty.Apply(m_setting);
        }
        return;
    }
    if (!m_setup.termios) {
        return;  // the application's setting stays on the port
    }
    // The application changed the port meanwhile: only what it changed is laid over the unit's.
    const LineSetting changed{
        asked.baud != before.baud ? asked.baud : m_setting.baud,
        asked.twoStopBits != before.twoStopBits ? asked.twoStopBits : m_setting.twoStopBits};
    // With 9600 and one stop bit before, 19200 asked for and two stop bits read from the unit,
    // changed is 19200 and two stop bits.
    m_pty.Apply(changed);  // a rate without a speed stays as asked, and is refused
    OnTermios();
}

void Port::SetDone(uint8_t asked, const Expected<uint8_t>& taken) {
    // Cleared first, so that the OnTermios below can stop when the terminal already matches the
    // new setting.
    m_asked.reset();
    if (!m_session) {
        // What the unit took is recorded although the session is over, so m_serial still tells it
        // if the put-back fails.
        m_serial = taken.value_or(m_serial);  // the put-back that follows ends it
        return;
    }
    if (taken) {
        m_serial = *taken;
        m_setting = LineSettingOf(*taken);
        Log(QStringLiteral("setting sent: %1 (until the port closes; never confirmed)")
                .arg(SerialText(*taken)));
        OnTermios();  // the application may have asked for more meanwhile
        return;
    }
    Log(QStringLiteral("setting refused: the unit did not take %1 (%2); the port is back at %3")
            .arg(SerialText(asked), Reason(taken.error()), SerialText(m_serial)));
    m_pty.Apply(m_setting);
}

void Port::PutBack() {
    // A set still on its way may yet be taken, so the put-back goes out even though m_serial looks
    // unchanged.
    if (m_sessionSerial == m_serial && !m_asked) {
        return;
    }
    // The terminal goes back at once, while m_serial waits for the answer in SettingDone.
    m_setting = LineSettingOf(m_sessionSerial);
    m_pty.Apply(m_setting);
    m_requests({m_index, m_setup.unit, m_setup.channel, m_sessionSerial, SettingKind::PutBack});
}

QString Port::status() const {
    QString state;
    switch (m_state) {
        case State::Idle:
            state = m_appOpen ? QStringLiteral("open, not connected")
                              : QStringLiteral("idle (no application)");
            break;
        case State::Waiting:
            state = QStringLiteral("waiting to reconnect");
            break;
        case State::Connecting:
            state = QStringLiteral("connecting");
            break;
        case State::Bridged:
            state = QStringLiteral("connected");
            break;
        case State::Listening:
            state = QStringLiteral("listening at %1:%2")
                        .arg(DottedAddress(m_setup.config.remoteIp))
                        .arg(m_setup.config.remotePort);
            break;
    }
    // The byte counts run on across sessions and reconnects. The setting shown is m_serial, so a
    // set still unanswered does not appear.
    return QStringLiteral("%1: %2%3; %4 bytes to the unit, %5 from it, %6 reconnect(s), %7")
        .arg(m_setup.path, state, m_appOpen ? QStringLiteral(", application open") : QString())
        .arg(m_bytesToUnit)
        .arg(m_bytesFromUnit)
        .arg(m_reconnects)
        .arg(SerialText(m_serial));
}

}  // namespace tarnel::vcom
