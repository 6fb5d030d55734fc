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
constexpr qint64 kMostBytes = 1 << 20;  // a unit's file, compared before it is written again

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

    // "REPO: git commit: fatal: ..."
    Failure Refused(const QStringList& arguments, const QString& why) const {
        Failure failure{Cause::systemRefused, 0, m_path};
        failure.detail = QStringLiteral("git %1: %2").arg(arguments.value(0), why);
        return failure;
    }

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
            if ((c.isLetterOrNumber() && c.unicode() < 0x80) || c == u'.' || c == u'-') {
                host += c;
            }
        }
        return QStringLiteral("tarnel-cli@") +
               (host.isEmpty() ? QStringLiteral("localhost") : host);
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

// "line 3 (00-11-22-33-44-55): ip, channel 2 baud" and, below, each change as it was said.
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

// A file git holds otherwise than its last commit once it was added: whether it had had it, and
// the mode and object it has now.
struct Staged {
    bool added = false;
    QByteArray mode;
    QByteArray object;
};

Expected<std::map<QString, Staged>> StagedFiles(const Repository& repo, const QStringList& names) {
    const Expected<GitResult> diff = repo.Run(
        QStringList{QStringLiteral("diff"), QStringLiteral("--cached"), QStringLiteral("--raw"),
                    QStringLiteral("--no-abbrev"), QStringLiteral("--no-renames"),
                    QStringLiteral("-z"), QStringLiteral("--")} +
        names);
    if (!diff) {
        return diff.error();
    }
    // ":OLDMODE NEWMODE OLD NEW STATUS\0PATH\0" each
    std::map<QString, Staged> staged;
    const QList<QByteArray> fields = diff->out.split('\0');
    for (qsizetype k = 0; k + 1 < fields.size(); k += 2) {
        const QList<QByteArray> raw = fields[k].split(' ');
        if (raw.size() == 5) {
            staged[QString::fromUtf8(fields[k + 1])] = {raw[4] == "A", raw[1], raw[3]};
        }
    }
    return staged;
}

struct UnitCommit {
    QString file;
    Staged staged;
    QByteArray message;
};

// One line of git's answer, or a failure when it gave none.
Expected<QByteArray> Answer(const Repository& repo, const QStringList& arguments) {
    const Expected<GitResult> asked = repo.Run(arguments);
    if (!asked) {
        return asked.error();
    }
    return asked->out.trimmed();
}

// The commits one after another on the branch HEAD names, in one git fast-import: what git
// commit does for each, at the cost of one process for all. The index holds their files as
// added already, so that nothing is left to stage.
Expected<void> CommitEach(const Repository& repo, const std::vector<UnitCommit>& commits) {
    const Expected<GitResult> branch = repo.Run(
        {QStringLiteral("symbolic-ref"), QStringLiteral("--quiet"), QStringLiteral("HEAD")}, {},
        true, true);
    if (!branch) {
        return branch.error();
    }
    if (branch->exitCode != 0) {
        return repo.Refused({QStringLiteral("symbolic-ref")},
                            QStringLiteral("HEAD is on no branch"));
    }
    const Expected<GitResult> head =
        repo.Run({QStringLiteral("rev-parse"), QStringLiteral("--quiet"),
                  QStringLiteral("--verify"), QStringLiteral("HEAD")},
                 {}, true, true);
    const Expected<QByteArray> author =
        Answer(repo, {QStringLiteral("var"), QStringLiteral("GIT_AUTHOR_IDENT")});
    const Expected<QByteArray> committer =
        Answer(repo, {QStringLiteral("var"), QStringLiteral("GIT_COMMITTER_IDENT")});
    if (!head || !author || !committer) {
        return !head ? head.error() : !author ? author.error() : committer.error();
    }
    const QByteArray ref = branch->out.trimmed();
    QByteArray stream = "feature done\n";
    for (size_t k = 0; k < commits.size(); ++k) {
        const UnitCommit& c = commits[k];
        stream += "commit " + ref + "\nauthor " + *author + "\ncommitter " + *committer +
                  "\ndata " + QByteArray::number(c.message.size()) + '\n' + c.message + '\n';
        if (k == 0 && head->exitCode == 0) {
            stream += "from " + head->out.trimmed() + '\n';
        }
        stream += "M " + c.staged.mode + ' ' + c.staged.object + ' ' + c.file.toUtf8() + "\n\n";
    }
    stream += "done\n";
    const Expected<GitResult> imported =
        repo.Run({QStringLiteral("fast-import"), QStringLiteral("--quiet"),
                  QStringLiteral("--date-format=raw")},
                 stream);
    return imported ? Expected<void>() : Expected<void>(imported.error());
}

// Each unit's file in the repository, written only where it holds something else, so that git
// finds the others as it left them; the names of those that hold their configuration now.
QStringList WriteUnitFiles(const QString& repo, const std::vector<UnitFile>& units,
                           std::optional<Failure>* failure) {
    RemoveDeadTemporaries(repo, "tarnel-cli");
    std::vector<FileToReplace> writes;
    std::vector<size_t> written;  // the index among units of each write
    QStringList names;
    for (size_t k = 0; k < units.size(); ++k) {
        const QString path = repo + u'/' + units[k].name;
        const Expected<QByteArray> held = ReadSmallRegularFile(path, kMostBytes);
        if (held && *held == units[k].change->configuration) {
            names.append(units[k].name);
            continue;
        }
        writes.push_back({path, units[k].change->configuration, std::nullopt});
        written.push_back(k);
    }
    const std::vector<Expected<void>> outcomes = ReplaceFiles(repo, writes, "tarnel-cli");
    for (size_t w = 0; w < outcomes.size(); ++w) {
        if (outcomes[w]) {
            names.append(units[written[w]].name);
        } else if (!*failure) {
            *failure = outcomes[w].error();
        }
    }
    return names;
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
    const QStringList names = WriteUnitFiles(repository.path(), units, &failure);
    if (names.isEmpty()) {
        return failure ? Expected<void>(*failure) : Expected<void>();
    }
    if (const auto added =
            repository.Run(QStringList{QStringLiteral("add"), QStringLiteral("--")} + names);
        !added) {
        return added.error();
    }
    const Expected<std::map<QString, Staged>> staged = StagedFiles(repository, names);
    if (!staged) {
        return staged.error();
    }
    std::vector<UnitCommit> commits;
    for (const UnitFile& unit : units) {
        const auto it = staged->find(unit.name);
        if (it != staged->end()) {  // otherwise as the last commit has it
            commits.push_back(
                {unit.name, it->second, CommitMessage(*unit.change, unit.mac, it->second.added)});
        }
    }
    if (!commits.empty()) {
        if (const Expected<void> committed = CommitEach(repository, commits); !committed) {
            return committed;
        }
    }
    return failure ? Expected<void>(*failure) : Expected<void>();
}

}  // namespace tarnel::cli
