#include <cstdio>

#include <QCoreApplication>

#include "CommandLine.h"
#include "FontPreload.h"
#include "FrameTraceFile.h"
#include "TarnelApp.h"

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
    QString error;
    if (options.userData && !EnterUserDataDirectory(&error)) {
        std::fprintf(stderr, "tarnel: %s\n", qPrintable(error));
        return 2;
    }
    CFrameTrace trace;
    if (!options.tracePath.isEmpty()) {
        if (!trace.Open(options.tracePath, &error)) {
            std::fprintf(stderr, "tarnel: %s\n", qPrintable(error));
            return 2;
        }
        theApp.m_pTrace = &trace;
    }
    theApp.InitInstance();
    return 0;
}
