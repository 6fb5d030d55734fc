// A fake device that misbehaves on purpose, one script step per command it receives: what
// the simulator cannot do (a wrong reply code, the 72-byte form for one reply, a close after
// writing half a frame, a reset). It records every command it received and every command it
// took, so that an outcome can be checked against what the peer really did.
#pragma once

#include <sys/socket.h>

#include <map>
#include <memory>
#include <vector>

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include "DeviceLogic.h"
#include "LoopbackBlocks.h"
#include "config/DeviceConfig.h"
#include "wire/CommandFrames.h"
#include "wire/Protocol.h"

namespace tarnel::cli::test {

enum class Act {
    Answer,     // as the device does
    WrongEcho,  // takes the command, echoes another value
    WrongCode,  // takes the command, answers with another reply code
    Form72,     // answers a configuration query in the 72-byte form
    Stall,      // takes the command, never answers
    Ignore,     // neither takes nor answers it
    Refuse,     // answers 226 and takes nothing
    Close,      // takes the command, closes without an answer
    HalfClose,  // takes the command, writes half its answer, closes
    Reset,      // takes the command, resets the connection
    Torn,       // takes the command, writes its answer without the last three bytes and, at
                // once, a whole MAC reply behind it
    Late,       // takes the command, holds its answer back until the next one is answered
    Stale,      // takes the command (a confirm), answers with a configuration it does not keep
};

class ScriptedPeer {
  public:
    // Listens on the first free 127.0.N.1:65530 from N = firstN; address is empty when none.
    explicit ScriptedPeer(int firstN = loopback::kScriptedPeer.first,
                          int span = loopback::kScriptedPeer.count) {
        for (int n = firstN; n < firstN + span && address.isEmpty(); ++n) {
            const QHostAddress a(QStringLiteral("127.0.%1.1").arg(n));
            if (m_server.listen(a, kDevicePort)) {
                address = a.toString();
            }
        }
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] { Accept(); });
    }

    // The step for the command with this index (0-based, over every connection); Answer when
    // none is given.
    std::map<int, Act> script;
    DeviceConfig config = DeviceConfig::FactoryDefaults();
    std::vector<QByteArray> received;
    std::vector<QByteArray> taken;
    QString address;

    std::vector<int> ReceivedCodes() const {
        std::vector<int> codes;
        for (const QByteArray& f : received) {
            codes.push_back(uint8_t(f.at(2)));
        }
        return codes;
    }

  private:
    struct Connection {
        std::unique_ptr<QTcpSocket> socket;
        devsim::CommandAssembler assembler;
        bool done = false;
    };

    void Accept() {
        while (QTcpSocket* s = m_server.nextPendingConnection()) {
            auto c = std::make_shared<Connection>();
            c->socket.reset(s);
            m_connections.push_back(c);
            QObject::connect(s, &QTcpSocket::readyRead, [this, raw = c.get()] { Read(*raw); });
        }
    }

    void Read(Connection& c) {
        const QByteArray bytes = c.socket->readAll();
        for (const auto& frame : c.assembler.Feed(bytes.constData(), int(bytes.size()))) {
            if (!c.done) {
                Handle(c, frame.bytes);
            }
        }
    }

    void Handle(Connection& c, const QByteArray& frame) {
        const int index = int(received.size());
        received.push_back(frame);
        const Act act = script.count(index) != 0 ? script[index] : Act::Answer;
        if (act == Act::Ignore) {
            return;
        }
        if (act == Act::Refuse) {
            c.socket->write(devsim::FailedReply());
            return;
        }
        taken.push_back(frame);
        QByteArray reply = devsim::HandleCommand(config, frame, act == Act::Form72, {}).reply;
        switch (act) {
            case Act::WrongEcho:
                reply[reply.size() - 5] = char(reply.at(reply.size() - 5) ^ 0x01);
                break;
            case Act::WrongCode:
                reply = MakeFrame(RPL_SET_MAC, QByteArray(1, char(kMacSetSuccess)));
                break;
            case Act::Stall:
                return;
            case Act::Torn:
                reply.chop(3);
                reply +=
                    devsim::HandleCommand(config, RequestCommand(CMD_QUERY_MAC), false, {}).reply;
                break;
            case Act::Late:
                m_held = reply;
                return;
            case Act::Stale: {
                DeviceConfig other = config;
                other.channels[0].localPort = uint16_t(other.channels[0].localPort + 1);
                reply = MakeFrame(RPL_CONFIRM, EncodeConfigPayload(other, kLongConfigLayout));
                break;
            }
            case Act::Close:
            case Act::HalfClose:
                c.socket->write(act == Act::HalfClose ? reply.left(reply.size() / 2)
                                                      : QByteArray());
                c.socket->flush();
                c.socket->disconnectFromHost();
                c.done = true;
                return;
            case Act::Reset: {
                const linger hard{1, 0};
                setsockopt(int(c.socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard,
                           sizeof hard);
                c.socket->abort();
                c.done = true;
                return;
            }
            default:
                break;
        }
        c.socket->write(reply + std::exchange(m_held, {}));
    }

    QByteArray m_held;  // an answer held back by Late
    QTcpServer m_server;
    std::vector<std::shared_ptr<Connection>> m_connections;
};

}  // namespace tarnel::cli::test
