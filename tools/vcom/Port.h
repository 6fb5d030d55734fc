// One local port: a pseudo-terminal bridged to one channel of a unit.
//
// A server-mode channel is connected at ADDRESS:localPort while an application holds the port
// open (always, with --always) and the channel is left free for other hosts otherwise; a unit
// that goes away is reconnected with a backoff capped at 2 s. A client-mode channel connects
// out to this host: the port listens at remoteIp:remotePort and bridges the one connection it
// takes. Bytes pass unchanged and in order both ways through two bounded buffers; when one is
// full the side that fills it is no longer read, so that the kernel's buffers hold the writer
// back and nothing is dropped.
//
// A session lasts from an application's open to its close, or, for one that opened, wrote and
// closed between two looks (echo > PORT), from when its bytes are seen. At its close what the
// application wrote still goes out, as a real port's close waits for its output, for
// kDrainMs at most; what is left then is discarded and said, never carried into another
// session.
//
// A session starts from the channel's serial setting read from the unit then (and again on
// every reconnect: a unit that restarted may hold another). An application's tcsetattr (rate,
// stop bits) comes as a packet: the port asks the unit for what the application changed
// (through SettingRequests), laid over what the unit holds, and, when the unit does not take
// it, puts the pseudo-terminal back to what the unit holds. At the session's end the unit is
// put back to what it held at the start.
#pragma once

#include <sys/epoll.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include <QString>

#include "Pty.h"
#include "config/DeviceConfig.h"
#include "eventloop/Reactor.h"
#include "eventloop/Socket.h"

namespace tarnel::vcom {

struct PortSetup {
    QString path;  // the link
    uint32_t unit = 0;
    int channel = 1;  // 1..8
    ChannelConfig config;
    bool always = false;  // server mode: connected whether or not an application holds it
    bool termios = true;  // an application's rate and stop bits go to the unit
    PortAccess access;
};

// What the port asks of the unit's configuration port: its channel's serial setting read (at
// a session's start and on every reconnect), an application's setting, or the setting the
// session found put back at its end. The answer comes back through Port::SettingDone.
enum class SettingKind { Read, Set, PutBack };
struct SettingRequest {
    size_t port;
    uint32_t unit;
    int channel;
    uint8_t serial;  // to set (none for a read)
    SettingKind kind = SettingKind::Set;
};
using SettingRequests = std::function<void(const SettingRequest&)>;

class Port {
  public:
    // Capacity of each direction's buffer.
    static constexpr size_t kBuffer = 32 * 1024;
    // How long what an application wrote before it closed the port may take to go out.
    static constexpr int kDrainMs = 3000;

    Port(Reactor& reactor, size_t index, PortSetup setup, SettingRequests requests);
    ~Port();
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    // Makes the pseudo-terminal and its link, and a client-mode channel's listener; done, or
    // what the system refused.
    Expected<void> Start();
    // Removes the link (only while it is still this port's).
    void Stop();

    // An event on one of the port's descriptors (the tag given to the reactor).
    void OnEvents(const void* tag, uint32_t events);
    // Every 100 ms: an application opened or closed the port, one left bytes in it, a drain's,
    // a reconnect's or a connect's time is due.
    void Tick(int64_t nowMs);
    // The unit's answer to a request: the setting it holds (read) or took (set), or why not.
    void SettingDone(const SettingRequest& request, const Expected<uint8_t>& serial);

    // The tags its descriptors are watched with.
    std::array<const void*, 3> tags() const { return {&m_ptyTag, &m_socketTag, &m_listenerTag}; }
    QString status() const;

  private:
    enum class State { Idle, Waiting, Connecting, Bridged, Listening };

    void Log(const QString& text) const;
    void AppOpened();
    void AppClosed();
    void LeftBehind();
    void BeginSession();
    // The application is gone: what it wrote goes out until kDrainMs from now.
    void Closing();
    void Drained();
    void EndSession();
    // What the application wrote and the unit did not take in time, said.
    void Discard();
    void RequestRead();
    // The unit's setting read: the port follows it, with the application's change laid over.
    void Follow(uint8_t serial);
    void PutBack();
    void SetDone(uint8_t asked, const Expected<uint8_t>& taken);
    void Connect();
    void Connected();
    void ConnectFailed(const QString& reason);
    void UnitGone(const QString& reason);
    void Disconnect();
    void Accept();
    void Pump();
    // One step each; true when bytes moved (or a termios packet came).
    bool ReadPty();
    bool ReadSocket();
    bool SendToUnit();
    bool WritePty();
    void OnTermios();
    void Watch();
    bool serverMode() const { return m_setup.config.mode == 0; }
    // Someone wants the unit: an application, what one left, or --always.
    bool wanted() const { return m_appOpen || m_session || m_setup.always; }
    bool draining() const { return m_drainDueMs > 0; }
    bool linked() const { return m_socket.open() && m_state == State::Bridged; }

    Reactor& m_reactor;
    size_t m_index;
    PortSetup m_setup;
    SettingRequests m_requests;
    Pty m_pty;
    Socket m_socket;
    Socket m_listener;
    State m_state = State::Idle;
    bool m_appOpen = false;
    bool m_ptyWatched = false;
    bool m_socketEdge = false;  // the connection is watched edge-triggered, both ways
    // What the last edges said and no operation has used up since: readable, writable.
    bool m_ptyIn = false, m_ptyOut = false, m_socketIn = false, m_socketOut = false;
    bool m_session = false;
    int64_t m_drainDueMs = 0;  // the application went: what it wrote goes out until then
    bool m_lingering = false;  // it went out: the line carries it meanwhile
    uint64_t m_bytesAtClose = 0;
    int64_t m_dueMs = 0;  // the reconnect or the connect's time limit
    int m_backoffMs = 0;
    LineSetting m_setting;  // what the unit holds
    uint8_t m_serial = 0;   // its serial byte
    std::optional<uint8_t> m_asked;
    bool m_reading = false;            // a read is under way: the application's change waits
    bool m_readStartsSession = false;  // that read says what the session found
    uint8_t m_sessionSerial = 0;       // what the unit held at the session's start
    char m_toUnit[kBuffer];
    size_t m_toUnitLength = 0;
    char m_toPty[kBuffer];
    size_t m_toPtyLength = 0;
    uint64_t m_bytesToUnit = 0;
    uint64_t m_bytesFromUnit = 0;
    int m_reconnects = 0;
    const char m_ptyTag = 0, m_socketTag = 0, m_listenerTag = 0;
};

// The unit's serial byte as the port's line setting, and a line setting laid over a byte
// (data bits and parity kept).
LineSetting LineSettingOf(uint8_t serial);
uint8_t WithLineSetting(uint8_t serial, const LineSetting& setting);

}  // namespace tarnel::vcom
