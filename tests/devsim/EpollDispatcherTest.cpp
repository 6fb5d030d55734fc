// The worker threads' event dispatcher: Qt's timers and socket notifiers behave on it as on
// Qt's own (a timer stopped from its own firing, a zero timer, single shots in order, a
// notifier that ends itself), and a thread on it quits when asked.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include "EpollDispatcher.h"

namespace tarnel::devsim {
namespace {

struct Seen {
    int repeats = 0;
    int zeros = 0;
    QStringList order;
    QByteArray read;
    qint64 singleShotMs = -1;
};

// Runs job on a thread with the dispatcher; the job calls done() when it has seen enough.
void OnDispatcherThread(const std::function<void(const std::function<void()>& done)>& job) {
    QThread thread;
    thread.setEventDispatcher(new EpollDispatcher);
    thread.start();
    QObject context;
    context.moveToThread(&thread);
    QMetaObject::invokeMethod(&context, [&] { job([&] { thread.quit(); }); });
    ASSERT_TRUE(thread.wait(10000)) << "the thread did not quit";
}

TEST(EpollDispatcherTest, TimersFireAsQtsOwnDo) {
    Seen seen;
    OnDispatcherThread([&](const std::function<void()>& done) {
        auto* repeating = new QTimer;
        repeating->setInterval(5);
        QObject::connect(repeating, &QTimer::timeout, [&seen, repeating] {
            if (++seen.repeats == 3) {
                repeating->stop();  // from inside its own firing
            }
        });
        repeating->start();
        auto* zero = new QTimer;
        QObject::connect(zero, &QTimer::timeout, [&seen, zero] {
            if (++seen.zeros == 100) {
                zero->deleteLater();
            }
        });
        zero->start(0);
        QElapsedTimer clock;
        clock.start();
        QTimer::singleShot(40, [&seen] { seen.order.append(QStringLiteral("40")); });
        QTimer::singleShot(20, [&seen, clock] {
            seen.order.append(QStringLiteral("20"));
            seen.singleShotMs = clock.elapsed();
        });
        QTimer::singleShot(80, [repeating, done] {
            delete repeating;
            done();
        });
    });
    EXPECT_EQ(seen.repeats, 3);
    EXPECT_EQ(seen.zeros, 100);
    EXPECT_EQ(seen.order, (QStringList{QStringLiteral("20"), QStringLiteral("40")}));
    EXPECT_GE(seen.singleShotMs, 20);
}

TEST(EpollDispatcherTest, ASocketNotifierIsLevelTriggeredAndMayEndItself) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
    ASSERT_EQ(write(pair[1], "abc", 3), 3);
    Seen seen;
    int activations = 0;
    OnDispatcherThread([&](const std::function<void()>& done) {
        auto* notifier = new QSocketNotifier(pair[0], QSocketNotifier::Read);
        QObject::connect(notifier, &QSocketNotifier::activated, [&, notifier, done] {
            char byte = 0;
            ++activations;
            if (read(pair[0], &byte, 1) == 1) {
                seen.read.append(byte);  // one byte a turn: the rest must wake it again
            }
            if (seen.read.size() == 3) {
                delete notifier;
                QTimer::singleShot(20, done);  // nothing more may come for it
            }
        });
    });
    EXPECT_EQ(seen.read, QByteArray("abc"));
    EXPECT_EQ(activations, 3);
    close(pair[0]);
    close(pair[1]);
}

// A notifier ended after its descriptor was closed (a socket Qt closed for its owner, a
// descriptor handed on): the system has dropped the descriptor from the set already, and
// there is nothing to say.
QStringList g_warnings;

TEST(EpollDispatcherTest, ANotifierEndedAfterItsDescriptorClosedIsNoFault) {
    g_warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { g_warnings.append(text); });
    OnDispatcherThread([&](const std::function<void()>& done) {
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
        auto* notifier = new QSocketNotifier(pair[0], QSocketNotifier::Read);
        close(pair[0]);
        delete notifier;
        close(pair[1]);
        done();
    });
    qInstallMessageHandler(previous);
    EXPECT_TRUE(g_warnings.isEmpty()) << g_warnings.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
}  // namespace tarnel::devsim
