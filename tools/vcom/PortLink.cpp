/*
 * Judges whether a path may hold a port's link, puts the link there and takes it away again.
 * Linkable only looks; PlaceLink checks nothing and its rename replaces a plain file as readily as
 * a link, so Linkable has to approve the path first. No state is kept between calls: RemoveLink
 * needs the same target text that PlaceLink was given.
 */
#include "PortLink.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <QFileInfo>

#include "base/Failure.h"

namespace tarnel::vcom {

namespace {

const char kTerminals[] = "/dev/pts/";

// Where a symbolic link points, empty when path is none.
QString LinkTarget(const QString& path) {
    char target[4096];
    const QByteArray local = path.toLocal8Bit();
    // readlink adds no terminating zero, so the length it returns bounds the conversion.
    const ssize_t n = readlink(local.constData(), target, sizeof target - 1);
    return n < 0 ? QString() : QString::fromLocal8Bit(target, int(n));
}

}  // namespace

Expected<void> Linkable(const QString& path) {
    struct stat st {};
    const QByteArray local = path.toLocal8Bit();
    // lstat looks at the link itself; stat would follow a stale link, report ENOENT and make the
    // path look free.
    if (lstat(local.constData(), &st) != 0) {
        if (const int error = errno; error != ENOENT) {
            Failure unseen = Invalid(path, SystemError(error));
            unseen.error = error;
            return unseen;
        }
        if (!QFileInfo(QFileInfo(path).absolutePath()).isDir()) {
            return Invalid(path, QStringLiteral("its folder does not exist"));
        }
        return {};
    }
    if (!S_ISLNK(st.st_mode)) {
        const char* what = S_ISDIR(st.st_mode)    ? "a folder"
                           : S_ISFIFO(st.st_mode) ? "a FIFO"
                           : S_ISREG(st.st_mode)  ? "a file"
                                                  : "not a link";
        return Invalid(
            QString(),
            QStringLiteral("%1 is %2: nothing was replaced").arg(path, QLatin1String(what)));
    }
    const QString target = LinkTarget(path);
    if (!target.startsWith(QLatin1String(kTerminals))) {
        return Invalid(QString(), QStringLiteral("%1 is a link to %2, not one of this program's: "
                                                 "nothing was replaced")
                                      .arg(path, target));
    }
    // exists follows the name to the terminal: a link to /dev/pts/7 is stale while no terminal 7
    // exists, and counts as in use again once any program is given that number.
    if (QFileInfo::exists(target)) {
        return Invalid(QString(), QStringLiteral("%1 is a link to %2, a pseudo-terminal in use "
                                                 "(another tarnel-vcom?): nothing was replaced")
                                      .arg(path, target));
    }
    return {};  // left behind by a run that ended without removing it
}

Expected<void> PlaceLink(const QString& path, const QString& target) {
    const QString temporary = QStringLiteral("%1.tarnel-vcom-%2").arg(path).arg(getpid());
    const QByteArray local = temporary.toLocal8Bit();
    // symlink fails on an existing name, so a leftover from an earlier process with the same pid
    // goes first.
    unlink(local.constData());
    if (symlink(target.toLocal8Bit().constData(), local.constData()) != 0 ||
        rename(local.constData(), path.toLocal8Bit().constData()) != 0) {
        const Failure refused = SystemRefused(QStringLiteral("cannot link %1").arg(path), errno);
        unlink(local.constData());
        return refused;
    }
    return {};
}

void RemoveLink(const QString& path, const QString& target) {
    // A path that is no longer a link reads as empty, so a file put there since stays.
    if (LinkTarget(path) == target) {
        unlink(path.toLocal8Bit().constData());
    }
}

}  // namespace tarnel::vcom
