// Start-up benchmark: time from main() to the first painted frame of the main window, the
// wall-clock moment of that frame (so that a caller who noted the launch gets the whole
// process's time, loading and linking included) and the peak resident memory at that moment;
// then the program closes itself. Built three times: as the tool (tarnel_startup_bench), as an
// empty widget window (tarnel_empty_window_bench), and as the floor (tarnel_floor_bench): the
// page's controls that the first screen shows, with the page's font, fontconfig loading on a
// worker as the tool does, and nothing else: no header, no users.dat, no connection code.
#include <time.h>

#include <cstdio>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#if defined(TARNEL_BENCH_FLOOR)
#include "DialogTemplate.h"
#include "FontPreload.h"
#elif !defined(TARNEL_BENCH_EMPTY_WINDOW)
#include "FontPreload.h"
#include "TarnelApp.h"
#endif

namespace {

long PeakResidentKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) {
            return line.mid(6).trimmed().split(' ').value(0).toLong();
        }
    }
    return -1;
}

// Reports the first paint of a top-level window and closes it.
class FirstFrame : public QObject {
  public:
    explicit FirstFrame(const QElapsedTimer& clock) : m_clock(clock) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!m_done && event->type() == QEvent::Paint && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->isWindow()) {
            m_done = true;
            auto* window = static_cast<QWidget*>(watched);
            // After this paint has finished.
            QTimer::singleShot(0, window, [this, window] {
                timespec now{};
                clock_gettime(CLOCK_REALTIME, &now);
                // CPU time tells a busy machine from a long road: the main thread's own, and
                // the whole process's with every worker.
                timespec mainCpu{}, allCpu{};
                clock_gettime(CLOCK_THREAD_CPUTIME_ID, &mainCpu);
                clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &allCpu);
                std::printf(
                    "first_frame_ms %.2f\nfirst_frame_epoch_ns %lld\npeak_rss_kib %ld\n"
                    "main_cpu_ms %.2f\nprocess_cpu_ms %.2f\n",
                    m_clock.nsecsElapsed() / 1e6,
                    static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec,
                    PeakResidentKiB(), mainCpu.tv_sec * 1e3 + mainCpu.tv_nsec / 1e6,
                    allCpu.tv_sec * 1e3 + allCpu.tv_nsec / 1e6);
                std::fflush(stdout);
                window->close();
            });
        }
        return false;
    }

  private:
    const QElapsedTimer& m_clock;
    bool m_done = false;
};

}  // namespace

int main(int argc, char** argv) {
    QElapsedTimer clock;
    clock.start();
#if defined(TARNEL_BENCH_FLOOR)
    CFontPreload fonts;
    QApplication app(argc, argv);
    FirstFrame probe(clock);
    app.installEventFilter(&probe);
    QWidget window(nullptr, Qt::Window | Qt::FramelessWindowHint);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    window.setGeometry(screen);
    // Where the tool puts its page, and what of it the first screen shows.
    constexpr int kPageWidth = 1000, kPageTop = 181, kPagesTemplate = 130;
    QWidget page(&window);
    page.setGeometry((screen.width() - kPageWidth) / 2, kPageTop, kPageWidth,
                     screen.height() - kPageTop);
    const int firstScreen = screen.height() - 180;
    fonts.Wait();
    DialogControls controls(GetDialogTemplate(kPagesTemplate), &page);
    controls.Build(
        [firstScreen](const ControlTemplate& c) { return DluToPixelY(c.y) < firstScreen; });
    window.show();
    QObject::connect(&app, &QApplication::lastWindowClosed, &app, &QApplication::quit);
    return app.exec();
#elif defined(TARNEL_BENCH_EMPTY_WINDOW)
    QApplication app(argc, argv);
    FirstFrame probe(clock);
    app.installEventFilter(&probe);
    QWidget window(nullptr, Qt::Window | Qt::FramelessWindowHint);
    window.setGeometry(QGuiApplication::primaryScreen()->geometry());
    window.show();
    QObject::connect(&app, &QApplication::lastWindowClosed, &app, &QApplication::quit);
    return app.exec();
#else
    // As the program starts.
    CFontPreload fonts;
    CTarnelApp theApp(argc, argv);
    theApp.m_pFontPreload = &fonts;
    FirstFrame probe(clock);
    theApp.installEventFilter(&probe);
    theApp.InitInstance();
    return 0;
#endif
}
