#include "CommandLine.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <QCommandLineParser>
#include <QDir>
#include <QStandardPaths>

namespace {

// The options QGuiApplication and QApplication take themselves.
bool IsQtOption(const QString& name) {
    // Names stand without dashes, as unknownOptionNames() reports them.
    static const QStringList kQtOptions = {
        QStringLiteral("platform"),        QStringLiteral("platformpluginpath"),
        QStringLiteral("platformtheme"),   QStringLiteral("plugin"),
        QStringLiteral("qwindowgeometry"), QStringLiteral("qwindowicon"),
        QStringLiteral("qwindowtitle"),    QStringLiteral("reverse"),
        QStringLiteral("session"),         QStringLiteral("display"),
        QStringLiteral("geometry"),        QStringLiteral("style"),
        QStringLiteral("stylesheet"),      QStringLiteral("widgetcount"),
        QStringLiteral("qmljsdebugger"),   QStringLiteral("nograb"),
        QStringLiteral("dograb"),          QStringLiteral("sync")};
    return kQtOptions.contains(name);
}

void Print(FILE* stream, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

}  // namespace

std::optional<int> ParseCommandLine(const QStringList& arguments, StartOptions* options) {
    QCommandLineParser parser;
    // Qt's own options come with one dash and whole words.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(QStringLiteral(
        "Configures an Ethernet-to-serial device server with eight serial channels over TCP "
        "port 65530.\nEsc or Alt+F4 closes the window; users.dat holds the last configuration."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Print this help and exit."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Print the version and exit."));
    const QCommandLineOption trace(
        QStringLiteral("trace"),
        QStringLiteral("Append a line for every frame sent and received and every connection "
                       "event to FILE: UTC time, direction, device address, bytes, meaning."),
        QStringLiteral("FILE"));
    const QCommandLineOption userData(
        QStringLiteral("user-data"),
        QStringLiteral("Keep users.dat in %1 instead of the current directory.")
            .arg(QStringLiteral("$XDG_DATA_HOME/tarnel")));
    parser.addOptions({help, version, trace, userData});

    const QString program = arguments.value(0, QStringLiteral("tarnel"));
    // parse() only reports failure, whereas process() would end the program itself at the first
    // option of Qt's.
    if (!parser.parse(arguments)) {
        const QStringList unknown = parser.unknownOptionNames();
        // A missing value, or an option neither the program's nor Qt's.
        if (unknown.isEmpty() || !std::all_of(unknown.begin(), unknown.end(), IsQtOption)) {
            Print(stderr,
                  QStringLiteral("%1: %2\nTry '%1 --help'.\n").arg(program, parser.errorText()));
            return 2;
        }
    }
    // Help is tested first, so it wins when --version is given too. Both return before options is
    // written.
    if (parser.isSet(help)) {
        Print(stdout, parser.helpText());
        return 0;
    }
    if (parser.isSet(version)) {
        Print(stdout, QStringLiteral("tarnel %1\n").arg(QStringLiteral(TARNEL_VERSION)));
        return 0;
    }
    if (parser.isSet(trace)) {
        // Without --trace the caller's tracePath is left alone; userData below is set either way.
        options->tracePath = parser.value(trace);
    }
    options->userData = parser.isSet(userData);
    return std::nullopt;
}

QString UserDataDirectory() {
    // The generic location carries no application name, so the result does not depend on whether
    // one has been set yet.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/tarnel");
}

tarnel::Expected<void> EnterUserDataDirectory() {
    const QString dir = UserDataDirectory();
    if (!QDir().mkpath(dir)) {
        return tarnel::Failure{tarnel::Cause::uncreatableFolder, 0, dir};
    }
    if (!QDir::setCurrent(dir)) {
        return tarnel::Failure{tarnel::Cause::unreadable, errno, dir};
    }
    return {};
}

QString UserDataText(const tarnel::Failure& failure) {
    return QStringLiteral("cannot use the directory %1 for users.dat").arg(failure.path);
}
