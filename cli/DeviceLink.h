// One connection to one device, used from one thread in blocking steps: connect, send a
// command, wait for the reply of that command. A device's run then reads as straight-line
// code. Every wait is bounded by the timeout given.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>

#include <QByteArray>
#include <QString>

#include "Protocol.h"

class QTcpSocket;

namespace tarnel::cli {

// How an exchange with a device ended.
enum class LinkOutcome {
    Ok,           // the reply of the command arrived
    Refused,      // the device answered 226
    Unreachable,  // the connection could not be made
    Silent,       // no reply within the timeout
    Closed,       // the device closed the connection
};

struct LinkReply {
    LinkOutcome outcome = LinkOutcome::Ok;
    QByteArray frame;       // the whole reply frame when Ok or Refused
    QString error;          // readable reason when not Ok
    bool delivered = true;  // the command was handed to the connection
    bool ok() const { return outcome == LinkOutcome::Ok; }
};

class DeviceLink {
  public:
    DeviceLink(uint32_t address, int timeoutMs);
    ~DeviceLink();
    DeviceLink(const DeviceLink&) = delete;
    DeviceLink& operator=(const DeviceLink&) = delete;

    // Connects to the address on the device port.
    LinkReply Connect();
    // Sends one command frame and waits for the reply of its code (or 226). Replies of other
    // codes that arrive meanwhile are passed over.
    LinkReply Exchange(const QByteArray& command);
    bool IsConnected() const;
    // Takes in what the connection has seen meanwhile (a close by the device) without waiting.
    bool StillConnected();

  private:
    bool Write(const QByteArray& command);
    bool ReadArrival(int timeoutMs);
    LinkReply Failure(LinkOutcome outcome, const QString& reason) const;

    uint32_t m_address;
    int m_timeoutMs;
    std::unique_ptr<QTcpSocket> m_socket;
    uint8_t m_buffer[kFrameBufferSize] = {};
    uint32_t m_length = 0;
    std::deque<QByteArray> m_frames;  // complete replies not yet taken
};

// Readable name of an outcome: "ok", "refused", "unreachable", "silent", "closed".
QString OutcomeName(LinkOutcome outcome);

}  // namespace tarnel::cli
