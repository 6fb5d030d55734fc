#include "io/History.h"

#include <map>
#include <set>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSysInfo>

#include "config/Address.h"
#include "storage/SmallFile.h"

namespace tarnel::cli {

namespace {

constexpr int kGitWaitMs = 120'000;  // a git that hangs (a lock, a prompt) must not hold the watch
constexpr int kSubjectKeys = 4;      // the keys a commit's first line names before "and N more"

// What git says when it works on another repository (git rev-parse --local-env-vars): set by
// a git this program runs under (a hook), they would send the commits to that one's index.
const char* const kRepositoryVariables[] = {"GIT_ALTERNATE_OBJECT_DIRECTORIES",
                                            "GIT_CONFIG",
                                            "GIT_CONFIG_PARAMETERS",
                                            "GIT_CONFIG_COUNT",
                                            "GIT_OBJECT_DIRECTORY",
                                            "GIT_DIR",
                                            "GIT_WORK_TREE",
                                            "GIT_IMPLICIT_WORK_TREE",
                                            "GIT_GRAFT_FILE",
                                            "GIT_INDEX_FILE",
                                            "GIT_NO_REPLACE_OBJECTS",
                                            "GIT_REPLACE_REF_BASE",
                                            "GIT_PREFIX",
                                            "GIT_INTERNAL_SUPER_PREFIX",
                                            "GIT_SHALLOW_FILE",
                                            "GIT_COMMON_DIR"};

struct GitResult {
    int exitCode = 0;
    QByteArray out;
};

// One repository, worked on through the git program: the arguments go to it as they are (no
// shell), with no hook run and the identity it lacks given.
class Repository {
  public:
    explicit Repository(QString path) : m_path(std::move(path)) {}

    // Made with git init when it is not a repository yet; the identity git would not find.
    Expected<void> Ready() {
        if (!QFileInfo::exists(m_path + QStringLiteral("/.git"))) {
            const Expected<GitResult> made = Run(
                {QStringLiteral("init"), QStringLiteral("--quiet"), QStringLiteral("--"), m_path},
                {}, false);
            if (!made) {
                return made.error();
            }
        }
        for (const char* key : {"user.name", "user.email"}) {
            const Expected<GitResult> set =
                Run({QStringLiteral("config"), QStringLiteral("--get"), QLatin1String(key)}, {},
                    true, true);
            if (!set) {
                return set.error();
            }
            if (set->exitCode != 0) {
                m_identity << QStringLiteral("-c")
                           << QStringLiteral("%1=%2").arg(QLatin1String(key),
                                                          key == QLatin1String("user.name")
                                                              ? QStringLiteral("tarnel-cli watch")
                                                              : OwnEmail());
            }
        }
        return {};
    }

    // git with the arguments; a failure when it cannot be run or exits otherwise than 0
    // (unless mayFail: then the exit code is the answer).
    Expected<GitResult> Run(const QStringList& arguments, const QByteArray& input = {},
                            bool inRepository = true, bool mayFail = false) const {
        QStringList all = {QStringLiteral("-c"), QStringLiteral("core.hooksPath=/dev/null")};
        if (inRepository) {
            all << QStringLiteral("--git-dir=%1/.git").arg(m_path)
                << QStringLiteral("--work-tree=%1").arg(m_path);
        }
        all << m_identity << arguments;
        QProcess git;
        git.setProgram(QStringLiteral("git"));
        git.setArguments(all);
        git.setProcessEnvironment(Environment());
        if (inRepository) {
            git.setWorkingDirectory(m_path);
        }
        git.start();
        if (!git.waitForStarted(kGitWaitMs)) {
            return Refused(arguments, QStringLiteral("cannot be run: ") + git.errorString());
        }
        git.write(input);
        git.closeWriteChannel();
        if (!git.waitForFinished(kGitWaitMs)) {
            git.kill();
            git.waitForFinished(-1);
            return Refused(arguments, QStringLiteral("did not finish"));
        }
        const QByteArray err = git.readAllStandardError().trimmed();
        if (git.exitStatus() != QProcess::NormalExit) {
            return Refused(arguments, QStringLiteral("ended by a signal"));
        }
        if (git.exitCode() != 0 && !mayFail) {
            return Refused(arguments, err.isEmpty() ? QStringLiteral("exit %1").arg(git.exitCode())
                                                    : QString::fromUtf8(err.split('\n').first()));
        }
        return GitResult{git.exitCode(), git.readAllStandardOutput()};
    }

    const QString& path() const { return m_path; }

  private:
    static QProcessEnvironment Environment() {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* variable : kRepositoryVariables) {
            environment.remove(QLatin1String(variable));
        }
        environment.insert(QStringLiteral("GIT_TERMINAL_PROMPT"), QStringLiteral("0"));
        return environment;
    }

    static QString OwnEmail() {
        QString host;
        for (const QChar c : QSysInfo::machineHostName()) {
            if (c.isLetterOrNumber() && c.unicode() < 0x80) {
                host += c;
            } else if (c == u'.' || c == u'-') {
                host += c;
            }
        }
        return QStringLiteral("tarnel-cli@") +
               (host.isEmpty() ? QStringLiteral("localhost") : host);
    }

    // "REPO: git commit: fatal: ..."
    Failure Refused(const QStringList& arguments, const QString& why) const {
        Failure failure{Cause::systemRefused, 0, m_path};
        failure.detail = QStringLiteral("git %1: %2").arg(arguments.value(0), why);
        return failure;
    }

    QString m_path;
    QStringList m_identity;  // -c user.name=... and -c user.email=... where git finds none
};

// One line of a commit message: a control character (a line feed among them) is a space, so
// that a name or a value cannot start lines of its own.
QString OneLine(const QString& text) {
    QString line = text;
    for (QChar& c : line) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator) {
            c = u' ';
        }
    }
    return line;
}

// "line 3 (00-11-22-33-44-55): ip, channels[2].baud" and, below, each change as it was said.
QByteArray CommitMessage(const UnitChange& change, const QString& mac, bool first) {
    QStringList keys;
    for (const QString& line : change.changed) {
        keys.append(OneLine(line.section(QStringLiteral(": "), 0, 0)));
    }
    QString what = first            ? QStringLiteral("first read")
                   : keys.isEmpty() ? QStringLiteral("configuration changed")
                                    : QStringList(keys.mid(0, kSubjectKeys)).join(u", ");
    if (!first && keys.size() > kSubjectKeys) {
        what += QStringLiteral(" and %1 more").arg(keys.size() - kSubjectKeys);
    }
    const QString unit =
        change.name.isEmpty() ? mac : QStringLiteral("%1 (%2)").arg(OneLine(change.name), mac);
    QString message = unit + QStringLiteral(": ") + what + u'\n';
    if (!change.changed.isEmpty()) {
        message += u'\n';
        for (const QString& line : change.changed) {
            message += OneLine(line) + u'\n';
        }
    }
    return message.toUtf8();
}

struct UnitFile {
    const UnitChange* change;
    QString mac;   // FormatMac's spelling
    QString name;  // the file's name in the repository
};

// Each change whose MAC is one, with its file's name; the first MAC that is not, as a failure.
std::vector<UnitFile> UnitFiles(const std::vector<UnitChange>& changes,
                                std::optional<Failure>* refused) {
    std::vector<UnitFile> files;
    std::set<QString> seen;
    const auto refuse = [&](const QString& why) {
        if (!*refused) {
            *refused = Invalid(QStringLiteral("mac"), why);
        }
    };
    for (const UnitChange& change : changes) {
        MacAddress mac{};
        if (!ParseMacStrict(change.mac, &mac)) {
            refuse(QStringLiteral("\"%1\" is not a MAC").arg(OneLine(change.mac)));
            continue;
        }
        const QString spelled = FormatMac(mac.data());
        if (!seen.insert(spelled).second) {
            refuse(QStringLiteral("%1 is recorded twice in one round").arg(spelled));
            continue;
        }
        files.push_back({&change, spelled, spelled + QStringLiteral(".json")});
    }
    return files;
}

// The files git holds otherwise than its last commit after they were added: "A" for the ones
// it had not had, "M" for the ones changed.
Expected<std::map<QString, char>> Staged(const Repository& repo, const QStringList& names) {
    const Expected<GitResult> diff =
        repo.Run(QStringList{QStringLiteral("diff"), QStringLiteral("--cached"),
                             QStringLiteral("--name-status"), QStringLiteral("--no-renames"),
                             QStringLiteral("-z"), QStringLiteral("--")} +
                 names);
    if (!diff) {
        return diff.error();
    }
    std::map<QString, char> staged;
    const QList<QByteArray> fields = diff->out.split('\0');
    for (qsizetype k = 0; k + 1 < fields.size(); k += 2) {
        staged[QString::fromUtf8(fields[k + 1])] = fields[k].isEmpty() ? char(0) : fields[k].at(0);
    }
    return staged;
}

}  // namespace

Expected<void> RecordChanges(const QString& repo, const std::vector<UnitChange>& changes) {
    Repository repository(QFileInfo(repo).absoluteFilePath());
    if (const Expected<void> ready = repository.Ready(); !ready) {
        return ready;
    }
    std::optional<Failure> failure;
    const std::vector<UnitFile> units = UnitFiles(changes, &failure);
    if (failure) {
        failure = Of(*failure, repo);
    }
    RemoveDeadTemporaries(repository.path(), "tarnel-cli");
    std::vector<FileToReplace> writes;
    for (const UnitFile& unit : units) {
        writes.push_back(
            {repository.path() + u'/' + unit.name, unit.change->configuration, std::nullopt});
    }
    const std::vector<Expected<void>> written =
        ReplaceFiles(repository.path(), writes, "tarnel-cli");
    QStringList names;
    for (size_t k = 0; k < units.size(); ++k) {
        if (written[k]) {
            names.append(units[k].name);
        } else if (!failure) {
            failure = written[k].error();
        }
    }
    if (names.isEmpty()) {
        return failure ? Expected<void>(*failure) : Expected<void>();
    }
    if (const auto added =
            repository.Run(QStringList{QStringLiteral("add"), QStringLiteral("--")} + names);
        !added) {
        return added.error();
    }
    const Expected<std::map<QString, char>> staged = Staged(repository, names);
    if (!staged) {
        return staged.error();
    }
    for (const UnitFile& unit : units) {
        const auto it = staged->find(unit.name);
        if (it == staged->end()) {
            continue;  // as the last commit has it
        }
        const Expected<GitResult> committed =
            repository.Run({QStringLiteral("commit"), QStringLiteral("--quiet"),
                            QStringLiteral("--no-verify"), QStringLiteral("--cleanup=verbatim"),
                            QStringLiteral("--file=-"), QStringLiteral("--"), unit.name},
                           CommitMessage(*unit.change, unit.mac, it->second == 'A'));
        if (!committed) {
            return committed.error();
        }
    }
    return failure ? Expected<void>(*failure) : Expected<void>();
}

}  // namespace tarnel::cli
