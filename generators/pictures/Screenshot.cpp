// Renders the running main window into a PNG for the README, headless:
//   tarnel-screenshot OUT.png [--size WxH] [--session]
// --session connects to the device named by users.dat in the working directory (the demo
// simulator on a loopback address), changes channel 1's local port and asks for the current
// configuration, so the picture shows a real exchange and the banner.
#include <cstdio>

#include <QApplication>
#include <QDeadlineTimer>
#include <QImage>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>

#include "TarnelApp.h"
#include "TarnelDlg.h"

namespace {

template <typename Done>
bool Wait(Done done, int milliseconds) {
    QDeadlineTimer deadline(milliseconds);
    while (!done() && !deadline.hasExpired()) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done();
}

void Settle(int milliseconds) {
    Wait([] { return false; }, milliseconds);
}

void Click(CTarnelDlg& dlg, int id) {
    if (auto* button = qobject_cast<QPushButton*>(dlg.m_page.GetDlgItem(id))) {
        button->click();
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: tarnel-screenshot OUT.png [--size WxH] [--session]\n");
        return 2;
    }
    QSize size(1920, 1080);
    const int sizeAt = args.indexOf(QStringLiteral("--size"));
    if (sizeAt > 0 && sizeAt + 1 < args.size()) {
        const QStringList parts = args[sizeAt + 1].split(QLatin1Char('x'));
        if (parts.size() == 2) {
            size = QSize(parts[0].toInt(), parts[1].toInt());
        }
    }
    QImage* header = nullptr;
    LoadPngResource(QStringLiteral("PNG"), header);

    int result = 0;
    {
        CTarnelDlg dlg(header, size);
        dlg.show();
        Settle(300);
        if (args.contains(QStringLiteral("--session"))) {
            CPages& page = dlg.m_page;
            // A screenshot run only ever talks to a simulator on this machine.
            if ((page.TargetAddress() >> 24) != 127) {
                std::fprintf(stderr, "tarnel-screenshot: users.dat names no loopback device\n");
                result = 1;
            } else {
                Click(dlg, CPages::IDC_CONNECT);
                if (!Wait([&page] { return page.IsConnected(); }, 5000)) {
                    std::fprintf(stderr, "tarnel-screenshot: the device did not answer\n");
                    result = 1;
                } else {
                    if (auto* edit =
                            qobject_cast<QLineEdit*>(page.GetDlgItem(CPages::LocalPortEditId(0)))) {
                        edit->setText(QStringLiteral("4001"));
                    }
                    Click(dlg, CPages::ChannelButtonId(0, CPages::kLocalPortKind));
                    Wait([&dlg] { return dlg.m_bannerState != CTarnelDlg::BANNER_NONE; }, 3000);
                    Settle(300);
                    Click(dlg, CPages::IDC_QUERY_CURRENT);
                    Settle(800);
                }
            }
        }
        const QPixmap shot = dlg.grab();
        if (!shot.save(args[1], "PNG")) {
            std::fprintf(stderr, "tarnel-screenshot: cannot write %s\n", qPrintable(args[1]));
            result = 1;
        }
        dlg.close();
    }
    delete header;
    return result;
}
