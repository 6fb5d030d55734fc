// The connection class against a real local server: its socket notifications become the
// WM_SOCK_* events with the document's numbers, wParam and lParam.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include "link/MySoc.h"
#include "model/Messages.h"

namespace {

using namespace tarnel;

// The QHostAddress and the integer constants must agree, because the events are compared with the
// integers. In 0x7F00006B the first octet is the highest byte: 0x7F is 127 and 0x6B is 107.
const QHostAddress kServerAddress(QStringLiteral("127.0.0.107"));
const QHostAddress kNobodyAddress(QStringLiteral("127.0.0.108"));
constexpr uint32_t kServerHostOrder = 0x7F00006B;
constexpr uint32_t kNobodyHostOrder = 0x7F00006C;

// One socket message as it was when it arrived. The fields are copies, so later messages and later
// reuse of the receive area leave the record unchanged.
struct Received {
    int message;
    quintptr wParam;
    qintptr lParam;
    QByteArray buffer;  // the receive area when the event came (for WM_SOCK_RECEIVED)
};

// The page's side: records every socket message.
class Owner : public QObject {
  public:
    // Takes the event types from WM_SOCK_CONNECTED to WM_SOCK_CONNECT_FAILED and passes the rest
    // to QObject. The range check must come first, since the cast to CMessageEvent has no check of
    // its own.
    bool event(QEvent* e) override {
        const int type = static_cast<int>(e->type());
        if (type < WM_SOCK_CONNECTED || type > WM_SOCK_CONNECT_FAILED) {
            return QObject::event(e);
        }
        auto* m = static_cast<CMessageEvent*>(e);
        QByteArray buffer;
        // The bytes have to be copied now, because the next piece is written over the same 200
        // bytes. For a received message lParam is the number of valid bytes at the start of the
        // area.
        if (type == WM_SOCK_RECEIVED && m->lParam() > 0) {
            buffer = QByteArray(reinterpret_cast<const char*>(area.data()), int(m->lParam()));
        }
        // The record is stored before the callback runs, so Count called inside onEvent already
        // includes the current message. The callback gets a reference into the vector and must not
        // cause another event to be recorded while it uses it, since growth may move the elements.
        events.push_back({type, m->wParam(), m->lParam(), buffer});
        if (onEvent) {
            onEvent(events.back());
        }
        return true;
    }
    int Count(int message) const {
        int n = 0;
        for (const Received& r : events) {
            // The comparison yields 0 or 1, so the sum is the number of matching messages.
            n += r.message == message;
        }
        return n;
    }

    // Its size becomes m_nRecvBufSize in Start and so sets the largest piece at 200 bytes. It
    // starts zeroed, and the close test expects it to be zero again.
    std::array<uint8_t, 200> area{};
    std::vector<Received> events;
    std::function<void(const Received&)> onEvent;
};

// Runs the event loop until the condition holds or the time is up. The condition is tested before
// any event is processed, so one that is already true returns at once. It is called many times and
// may collect data as it goes, as SendToDeliversTheBytes does.
bool WaitFor(const std::function<bool()>& done, int ms = 10000) {
    const QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The server, its end of the link and the recording owner live as long as one test. The connection
// keeps pointers to m_owner and its area, so it has to be gone before the fixture is destroyed; a
// local in the test body is.
class MySoc : public ::testing::Test {
  protected:
    // Port 0 lets the system pick a free port, which the tests then read back through
    // serverPort().
    void SetUp() override { ASSERT_TRUE(m_server.listen(kServerAddress, 0)); }

    // A connection object filled as the page fills it, connecting to address:port.
    std::unique_ptr<CMySoc> Start(uint32_t hostOrder, const QHostAddress& address, quint16 port) {
        auto soc = std::make_unique<CMySoc>();
        // The owner, the area and the peer's address are set before Create and Connect, so that
        // they are in place for the first message.
        soc->m_nRecvBufSize = int(m_owner.area.size());
        soc->m_hOwner = &m_owner;
        soc->m_pRecvBuf = m_owner.area.data();
        soc->m_dwPeerAddress = hostOrder;
        soc->m_strPeerAddress = address.toString();
        soc->m_nPeerPort = port;
        // ASSERT_TRUE would not compile here, because it needs a function returning void.
        EXPECT_TRUE(soc->Create());
        soc->Connect(soc->m_strPeerAddress, port);
        return soc;
    }
    // Connected to the server; peer is the server's end.
    std::unique_ptr<CMySoc> Linked() {
        auto soc = Start(kServerHostOrder, kServerAddress, m_server.serverPort());
        // The two ends learn of the connection separately, so both are awaited. Without the second
        // wait nextPendingConnection could return null.
        EXPECT_TRUE(WaitFor([&] { return m_owner.Count(WM_SOCK_CONNECTED) == 1; }));
        EXPECT_TRUE(WaitFor([&] { return m_server.hasPendingConnections(); }));
        // The server stays the parent of this socket and deletes it with itself, so m_peer is a
        // plain pointer that no test deletes.
        m_peer = m_server.nextPendingConnection();
        EXPECT_NE(m_peer, nullptr);
        return soc;
    }
    void Send(const QByteArray& bytes) {
        m_peer->write(bytes);
        // flush() returns false when it had nothing to write, so an empty write buffer counts as
        // success too. A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(m_peer->flush() || m_peer->bytesToWrite() == 0);
    }

    QTcpServer m_server;
    QTcpSocket* m_peer = nullptr;
    Owner m_owner;
};

// Gives 3, 10, 17 and so on, repeating after 256 bytes because 7 is odd. Byte 200 is 1403 & 0xFF =
// 123, so a second piece that repeated the first would differ from its first byte on.
QByteArray Pattern(int size) {
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i) {
        bytes[i] = char((i * 7 + 3) & 0xFF);
    }
    return bytes;
}

}  // namespace

TEST_F(MySoc, ConnectPostsConnectedWithAddressAndPort) {
    auto soc = Linked();
    ASSERT_EQ(m_owner.events.size(), 1u);
    const Received& r = m_owner.events[0];
    // The number is written out rather than taken from WM_SOCK_CONNECTED, so a changed constant
    // fails the test.
    EXPECT_EQ(r.message, 0x2B11);
    EXPECT_EQ(r.wParam, kServerHostOrder);
    EXPECT_EQ(r.lParam, m_server.serverPort());
    EXPECT_EQ(soc->m_bLinked, 1);
}

TEST_F(MySoc, RefusedConnectPostsConnectFailed) {
    // A port on 127.0.0.108 that was just free: nothing listens there.
    QTcpServer probe;
    // Listening on port 0 and closing again yields a port number that nobody is using, and a
    // connect to it is refused.
    ASSERT_TRUE(probe.listen(kNobodyAddress, 0));
    const quint16 port = probe.serverPort();
    probe.close();

    auto soc = Start(kNobodyHostOrder, kNobodyAddress, port);
    ASSERT_TRUE(WaitFor([&] { return !m_owner.events.empty(); }));
    ASSERT_EQ(m_owner.events.size(), 1u);
    EXPECT_EQ(m_owner.events[0].message, 0x2B14);
    EXPECT_EQ(m_owner.events[0].wParam, kNobodyHostOrder);
    EXPECT_EQ(m_owner.events[0].lParam, port);
    EXPECT_EQ(soc->m_bLinked, 0);
    EXPECT_LT(soc->SendTo(reinterpret_cast<const uint8_t*>("x"), 1), 0);
    // Nothing more follows, not even a close.
    QCoreApplication::processEvents();
    EXPECT_EQ(m_owner.events.size(), 1u);
}

TEST_F(MySoc, BurstArrivesInPiecesOfAtMost200Bytes) {
    auto soc = Linked();
    const QByteArray burst = Pattern(450);
    Send(burst);
    // Waits for the sum of the lengths and not for a number of messages, so a wrong split ends the
    // wait as well and shows up in the comparison of the pieces.
    ASSERT_TRUE(WaitFor([&] {
        qintptr total = 0;
        for (const Received& r : m_owner.events) {
            total += r.message == WM_SOCK_RECEIVED ? r.lParam : 0;
        }
        return total >= 450;
    }));
    std::vector<qintptr> pieces;
    QByteArray joined;
    for (const Received& r : m_owner.events) {
        if (r.message == WM_SOCK_RECEIVED) {
            EXPECT_EQ(r.wParam, 0u);
            pieces.push_back(r.lParam);
            joined += r.buffer;
        }
    }
    // One burst on loopback is one readable event, read in three pieces.
    EXPECT_EQ(pieces, (std::vector<qintptr>{200, 200, 50}));
    EXPECT_EQ(joined, burst);
}

TEST_F(MySoc, SendToDeliversTheBytes) {
    auto soc = Linked();
    // The frame has zero bytes in the middle, so it arrives whole only if the given length is used
    // and not a string end.
    const QByteArray frame = QByteArray::fromHex("FAFB0203030BB90000FCFD");
    EXPECT_EQ(soc->SendTo(reinterpret_cast<const uint8_t*>(frame.constData()), frame.size()),
              frame.size());
    QByteArray got;
    // The frame may arrive in several reads, so each call adds what has come so far.
    ASSERT_TRUE(WaitFor([&] {
        got += m_peer->readAll();
        return got.size() >= frame.size();
    }));
    EXPECT_EQ(got, frame);
}

TEST_F(MySoc, PeerCloseClearsTheAreaAndPostsClosed) {
    auto soc = Linked();
    // Fills the start of the area with nonzero bytes first. Without this the later check for an
    // all-zero area would pass even if nothing were cleared.
    Send(Pattern(30));
    ASSERT_TRUE(WaitFor([&] { return m_owner.Count(WM_SOCK_RECEIVED) == 1; }));
    m_peer->disconnectFromHost();
    ASSERT_TRUE(WaitFor([&] { return m_owner.Count(WM_SOCK_CLOSED) == 1; }));
    const Received& r = m_owner.events.back();
    EXPECT_EQ(r.message, 0x2B12);
    EXPECT_EQ(r.wParam, kServerHostOrder);
    EXPECT_EQ(r.lParam, m_server.serverPort());
    EXPECT_EQ(soc->m_bLinked, 0);
    EXPECT_EQ(m_owner.area, (std::array<uint8_t, 200>{}));
    // A send after the close fails.
    const uint8_t byte = 1;
    EXPECT_LT(soc->SendTo(&byte, 1), 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(m_owner.Count(WM_SOCK_CLOSED), 1);
}

TEST_F(MySoc, DataSentJustBeforeTheCloseIsStillDelivered) {
    auto soc = Linked();
    Send(Pattern(20));
    // The close follows the data without a wait, so both may be pending when the connection next
    // looks. The expected order is connected, received, closed, which puts the data in events[1].
    m_peer->disconnectFromHost();
    ASSERT_TRUE(WaitFor([&] { return m_owner.Count(WM_SOCK_CLOSED) == 1; }));
    ASSERT_EQ(m_owner.Count(WM_SOCK_RECEIVED), 1);
    EXPECT_EQ(m_owner.events[1].buffer, Pattern(20));
}

TEST_F(MySoc, DestructionClosesAndPostsNothing) {
    auto soc = Linked();
    QPointer<QTcpSocket> peer(m_peer);
    bool peerSawClose = false;
    QObject::connect(m_peer, &QTcpSocket::disconnected, [&] { peerSawClose = true; });
    soc.reset();
    ASSERT_TRUE(WaitFor([&] { return peerSawClose; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(m_owner.events.size(), 1u);  // only the connect
}

TEST_F(MySoc, OwnerMayDeleteTheObjectWhileHandlingAPiece) {
    auto soc = Linked();
    // The handler deletes the object, so the unique_ptr has to give it up or it would be deleted
    // twice.
    CMySoc* raw = soc.release();
    QPointer<CMySoc> watch(raw);
    m_owner.onEvent = [&](const Received& r) {
        if (r.message == WM_SOCK_RECEIVED) {
            // This runs inside the delivery of the message, so the connection may not touch its
            // own members once the owner has returned.
            delete raw;  // as the page does when a decoded reply makes it drop the link
        }
    };
    bool peerSawClose = false;
    QObject::connect(m_peer, &QTcpSocket::disconnected, [&] { peerSawClose = true; });
    Send(Pattern(450));
    ASSERT_TRUE(WaitFor([&] { return peerSawClose; }));
    EXPECT_TRUE(watch.isNull());
    QCoreApplication::processEvents();
    // The first piece only, and no close message for a deleted object.
    EXPECT_EQ(m_owner.Count(WM_SOCK_RECEIVED), 1);
    EXPECT_EQ(m_owner.Count(WM_SOCK_CLOSED), 0);
}

TEST_F(MySoc, WithoutReceiveAreaNothingIsRead) {
    auto soc = Linked();
    soc->m_pRecvBuf = nullptr;
    Send(Pattern(10));
    ASSERT_TRUE(WaitFor([&] { return soc->findChild<QTcpSocket*>()->bytesAvailable() == 10; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(m_owner.Count(WM_SOCK_RECEIVED), 0);
}

// A peer that keeps sending must not keep the event loop from its other work: one piece is
// read per turn, and what the owner posted while handling it comes before the next piece.
TEST_F(MySoc, PiecesOfABurstAreReadOnTurnsOfTheEventLoop) {
    auto soc = Linked();
    std::vector<std::string> order;
    m_owner.onEvent = [&](const Received& r) {
        if (r.message != WM_SOCK_RECEIVED) {
            return;
        }
        order.push_back("piece " + std::to_string(r.lParam));
        // Posts one call while the first piece is handled. If the pieces were read in a loop,
        // "posted" would come after all three of them.
        if (order.size() == 1) {
            QMetaObject::invokeMethod(
                &m_owner, [&] { order.push_back("posted"); }, Qt::QueuedConnection);
        }
    };
    Send(Pattern(450));
    ASSERT_TRUE(WaitFor([&] { return order.size() >= 4; }));
    EXPECT_EQ(order, (std::vector<std::string>{"piece 200", "posted", "piece 200", "piece 50"}));
}

TEST_F(MySoc, TheSocketHoldsNoMoreThanItsReadBuffer) {
    auto soc = Linked();
    const QByteArray burst = Pattern(256 * 1024);
    QByteArray joined;
    qint64 mostHeld = 0;
    m_owner.onEvent = [&](const Received& r) {
        if (r.message == WM_SOCK_RECEIVED) {
            joined += r.buffer;
            mostHeld = std::max(mostHeld, soc->findChild<QTcpSocket*>()->bytesAvailable());
        }
    };
    m_peer->write(burst);
    ASSERT_TRUE(WaitFor([&] { return joined.size() >= burst.size(); }, 30000));
    EXPECT_EQ(joined, burst);
    EXPECT_LE(mostHeld, CMySoc::kReadBufferSize);
}

// The next piece is queued on the connection: deleting the connection first takes it along.
TEST_F(MySoc, AQueuedReadEndsWithItsConnection) {
    auto soc = Linked();
    CMySoc* raw = soc.release();
    QPointer<CMySoc> watch(raw);
    m_owner.onEvent = [&](const Received& r) {
        // The message is already recorded, so the count is 1 for the first piece. Without this
        // condition a second piece would queue a second delete of the same object.
        if (r.message == WM_SOCK_RECEIVED && m_owner.Count(WM_SOCK_RECEIVED) == 1) {
            QMetaObject::invokeMethod(
                &m_owner, [raw] { delete raw; }, Qt::QueuedConnection);
        }
    };
    Send(Pattern(450));
    ASSERT_TRUE(WaitFor([&] { return watch.isNull(); }));
    // Gives a read that outlived the connection several turns in which to show itself before the
    // count is checked.
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_EQ(m_owner.Count(WM_SOCK_RECEIVED), 1);
}
