#include <cstdio>

#include <QCoreApplication>

#include "CommandLine.h"
#include "FontPreload.h"
#include "FrameTraceFile.h"
#include "TarnelApp.h"

namespace {

// What stops the window before it opens, said on stderr: exit 2.
int Refused(const QString& why) {
    std::fprintf(stderr, "tarnel: %s\n", qPrintable(why));
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    StartOptions options;
    {
        // A core application only: --help and --version need no display.
        const QCoreApplication commandLine(argc, argv);
        if (const std::optional<int> exitCode =
                ParseCommandLine(QCoreApplication::arguments(), &options)) {
            return *exitCode;
        }
    }
    CFontPreload fonts;             // fontconfig loads while the application object comes up
    CTarnelApp theApp(argc, argv);  // the one application object
    theApp.m_pFontPreload = &fonts;
    if (options.userData) {
        if (const tarnel::Expected<void> entered = EnterUserDataDirectory(); !entered) {
            return Refused(UserDataText(entered.error()));
        }
    }
    CFrameTrace trace;
    if (!options.tracePath.isEmpty()) {
        if (const tarnel::Expected<void> opened = trace.Open(options.tracePath); !opened) {
            return Refused(TraceOpenText(opened.error()));
        }
        theApp.m_pTrace = &trace;
    }
    theApp.InitInstance();
    return 0;
}
