// Flood benchmark (scripts/bench-flood.sh): the tool connected to a peer on 127.0.0.N that
// sends replies as fast as the connection takes them, from a thread of its own. Measures how
// long a click on a button takes to be painted and how long the exit hot zone takes to close
// the main window, each from the moment the click is queued, as the operator's would be.
//   tarnel_flood_bench [--mix] [--clicks N]
// --mix: every reply code in turn instead of configuration reports only.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTimer>

#include "TarnelApp.h"
#include "TarnelDlg.h"
#include "config/Address.h"
#include "model/Messages.h"
#include "storage/DeviceConfigImage.h"
#include "wire/Protocol.h"

namespace {

using namespace tarnel;

QByteArray ConfigReply(int i) {
    QByteArray payload(kConfigPayloadLong, '\0');
    payload[0] = char(10);
    payload[3] = char(i & 0xFF);  // a report that differs from the one before
    for (int k = 0; k < kChannelCount; ++k) {
        payload[44 + k] = char(0x24);
    }
    return MakeFrame(RPL_CONFIG, payload);
}

// One block the peer writes again and again.
QByteArray FloodBlock(bool mixed) {
    QByteArray block;
    for (int i = 0; i < 64; ++i) {
        if (!mixed) {
            block += ConfigReply(i);
            continue;
        }
        const char ch = char(1 + i % kChannelCount);
        switch (i % 8) {
            case 0:
                block += MakeFrame(RPL_NETWORK, QByteArray(12, char(i)));
                break;
            case 1:
                block += MakeFrame(RPL_LOCAL_PORT, QByteArray(1, ch) + "\x1F\x41");
                break;
            case 2:
                block += MakeFrame(RPL_REMOTE_PORT, QByteArray(1, ch) + "\x1F\x42");
                break;
            case 3:
                block += MakeFrame(RPL_SERIAL, QByteArray(1, ch) + "\x24");
                break;
            case 4:
                block += MakeFrame(RPL_REMOTE_IP, QByteArray(1, ch) + "\x0A\x00\x00\x07");
                break;
            case 5:
                block += ConfigReply(i);
                break;
            case 6:
                block += MakeFrame(RPL_MAC, QByteArray::fromHex("04123456789A"));
                break;
            default:
                block += MakeFrame(RPL_SET_MAC, QByteArray(1, char(kMacSetSuccess)));
                break;
        }
    }
    return block;
}

// The flooding peer: accepts one connection and writes until it breaks or Stop is called.
class FloodPeer {
  public:
    ~FloodPeer() { Stop(); }

    // Binds the first free 127.0.0.N:65530 from firstN on; 0 when none.
    uint32_t Listen(int firstN) {
        for (int n = firstN; n <= 254; ++n) {
            m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(kDevicePort);
            address.sin_addr.s_addr = htonl(HostAddress(127, 0, 0, uint8_t(n)));
            if (bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                listen(m_listener, 1) == 0) {
                return HostAddress(127, 0, 0, uint8_t(n));
            }
            close(m_listener);
            m_listener = -1;
        }
        return 0;
    }

    void Start(const QByteArray& block) {
        m_thread = std::thread([this, block] {
            m_connection = accept(m_listener, nullptr, nullptr);
            while (m_connection >= 0 && !m_stop) {
                const ssize_t n =
                    send(m_connection, block.constData(), size_t(block.size()), MSG_NOSIGNAL);
                if (n <= 0) {
                    break;
                }
                m_sent += n;
            }
        });
    }

    void Stop() {
        m_stop = true;
        if (m_listener >= 0) {
            shutdown(m_listener, SHUT_RDWR);  // wakes an accept that is still waiting
        }
        const int connection = m_connection;
        if (connection >= 0) {
            shutdown(connection, SHUT_RDWR);  // wakes a send blocked on a full window
        }
        if (m_thread.joinable()) {
            m_thread.join();
        }
        if (m_connection >= 0) {
            close(m_connection);
            m_connection = -1;
        }
        if (m_listener >= 0) {
            close(m_listener);
            m_listener = -1;
        }
    }

    int64_t sent() const { return m_sent; }

  private:
    int m_listener = -1;
    std::atomic<int> m_connection{-1};
    std::atomic<bool> m_stop{false};
    std::atomic<int64_t> m_sent{0};
    std::thread m_thread;
};

// Queues a left click as the window system would: handled on a later turn of the loop.
void PostClick(QWidget* target, QPoint at) {
    const QPointF local(at);
    const QPointF global(target->mapToGlobal(at));
    QCoreApplication::postEvent(
        target, new QMouseEvent(QEvent::MouseButtonPress, local, global, Qt::LeftButton,
                                Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(
        target, new QMouseEvent(QEvent::MouseButtonRelease, local, global, Qt::LeftButton,
                                Qt::NoButton, Qt::NoModifier));
}

// Time from a queued click on a widget to its next paint.
class PaintProbe : public QObject {
  public:
    explicit PaintProbe(QWidget* widget) : m_widget(widget) { widget->installEventFilter(this); }
    void Click() {
        m_painted = false;
        m_clock.start();
        PostClick(m_widget, m_widget->rect().center());
    }
    bool painted() const { return m_painted; }
    double milliseconds() const { return m_ms; }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && m_clock.isValid() && !m_painted) {
            m_painted = true;
            m_ms = double(m_clock.nsecsElapsed()) / 1e6;
        }
        return false;
    }

  private:
    QWidget* m_widget;
    QElapsedTimer m_clock;
    bool m_painted = false;
    double m_ms = 0;
};

// Counts the bytes the connection hands to the page.
class ArrivalCounter : public QObject {
  public:
    bool eventFilter(QObject*, QEvent* event) override {
        if (int(event->type()) == WM_SOCK_RECEIVED) {
            const qintptr count = static_cast<CMessageEvent*>(event)->lParam();
            bytes += count > 0 ? count : 0;
        }
        return false;
    }
    int64_t bytes = 0;
};

// Runs the event loop until done() or the deadline; false on the deadline.
template <typename Done>
bool RunUntil(Done done, int milliseconds) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > milliseconds) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

void WriteHistory(uint32_t deviceAddress) {
    DeviceConfigImage image;
    image.ip = ToNetworkField(deviceAddress);
    image.mask = ToNetworkField(HostAddress(255, 255, 255, 0));
    for (int i = 0; i < kChannelCount; ++i) {
        image.localPort[size_t(i)] = 10001 + i;
        image.remotePort[size_t(i)] = 10001 + i;
        image.baudRate[size_t(i)] = 9600;
        image.dataBits[size_t(i)] = 8;
        image.stopBits[size_t(i)] = 1;
    }
    QFile file(QStringLiteral("users.dat"));
    if (file.open(QIODevice::WriteOnly)) {
        file.write(image.Serialize());
    }
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    CTarnelApp app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const bool mixed = args.contains(QStringLiteral("--mix"));
    const qsizetype clicksAt = args.indexOf(QStringLiteral("--clicks"));
    const int clicks = clicksAt > 0 ? args.value(clicksAt + 1).toInt() : 20;

    QTemporaryDir dir;
    if (!dir.isValid() || !QDir::setCurrent(dir.path())) {
        std::fprintf(stderr, "no working directory\n");
        return 1;
    }
    FloodPeer peer;
    const uint32_t address = peer.Listen(200);
    if (address == 0) {
        std::fprintf(stderr, "no free 127.0.0.N:65530\n");
        return 1;
    }
    WriteHistory(address);
    peer.Start(FloodBlock(mixed));

    QImage* header = nullptr;
    LoadPngResource(QStringLiteral("PNG"), header);
    const std::unique_ptr<QImage> ownedHeader(header);
    CTarnelDlg dlg(header);
    bool closed = false;
    QObject::connect(&dlg, &QDialog::finished, [&closed] { closed = true; });
    ArrivalCounter arrivals;
    dlg.m_page.installEventFilter(&arrivals);
    QElapsedTimer floodClock;
    dlg.show();
    qobject_cast<QAbstractButton*>(dlg.m_page.GetDlgItem(CPages::IDC_CONNECT))->click();
    if (!RunUntil([&] { return dlg.m_page.IsConnected(); }, 5000)) {
        std::fprintf(stderr, "no connection to the peer\n");
        return 1;
    }
    floodClock.start();
    // A second of flood first, so that every buffer on the way is full.
    RunUntil([] { return false; }, 1000);

    PaintProbe probe(dlg.m_page.GetDlgItem(CPages::IDC_MAC_FROM_TIME));
    std::vector<double> repaints;
    for (int i = 0; i < clicks; ++i) {
        probe.Click();
        if (!RunUntil([&] { return probe.painted(); }, 60000)) {
            std::fprintf(stderr, "a click was not painted within 60 s\n");
            return 1;
        }
        repaints.push_back(probe.milliseconds());
        std::printf("click_repaint_ms %.2f\n", probe.milliseconds());
        std::fflush(stdout);
        RunUntil([] { return false; }, 50);
    }

    const int64_t sentBeforeExit = peer.sent();
    const double floodSeconds = double(floodClock.nsecsElapsed()) / 1e9;
    const int64_t readBeforeExit = arrivals.bytes;
    QElapsedTimer exitClock;
    exitClock.start();
    // The exit hot zone of the header, in the main window's coordinates.
    PostClick(&dlg, QPoint(1680 - dlg.m_headerOffsetX, 86));
    if (!RunUntil([&] { return closed; }, 60000)) {
        std::fprintf(stderr, "the exit zone did not close the window within 60 s\n");
        return 1;
    }
    const double exitMs = double(exitClock.nsecsElapsed()) / 1e6;
    peer.Stop();

    std::printf("flood %s\n", mixed ? "mixed" : "config");
    std::printf("flood_seconds %.2f\n", floodSeconds);
    std::printf("peer_sent_kib %lld\n", static_cast<long long>(sentBeforeExit / 1024));
    std::printf("page_read_kib_per_s %.1f\n", double(readBeforeExit) / 1024 / floodSeconds);
    std::printf("click_repaint_median_ms %.2f\n", Median(repaints));
    std::printf("click_repaint_max_ms %.2f\n", *std::max_element(repaints.begin(), repaints.end()));
    std::printf("exit_close_ms %.2f\n", exitMs);
    return 0;
}
