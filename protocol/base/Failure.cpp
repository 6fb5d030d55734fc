/*
 * Turns a Failure into the words a person reads. Text starts the work: it asks OfAFile whether the
 * path must be named, then joins the path to what Reason says. Reason switches on the cause.
 * Causes that carry data of their own (an errno, a limit, an address) are worded there with the
 * small helpers, and the others fall through to the table in FixedWords. Apart from that constant
 * table nothing is kept between calls, so the functions may be called in any order.
 */
#include "base/Failure.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <QStringList>

namespace tarnel {

namespace {

// Whole units, rounded down by the shift: 1536 MiB is said as "1 GiB", 3145728 bytes as "3 MiB".
QString SizeText(qint64 bytes) {
    return bytes >= (qint64(1) << 30) ? QStringLiteral("%1 GiB").arg(bytes >> 30)
                                      : QStringLiteral("%1 MiB").arg(bytes >> 20);
}

// An errno of 0 means the system gave none, so the words the failure carries in detail are taken
// instead of a system text for 0.
QString SystemWords(const Failure& failure) {
    return failure.error != 0 ? SystemError(failure.error) : failure.detail;
}

// A write's errno in the words the commands have always used.
QString WriteWords(const Failure& failure) {
    // Only these errno values have fixed words. Any other goes to SystemWords, which also covers
    // an errno of 0 by giving the detail.
    switch (failure.error) {
        case ENOENT:
            return QStringLiteral("no such file");
        case EISDIR:
            return QStringLiteral("is a directory");
        case EACCES:
        case EPERM:
            return QStringLiteral("permission denied");
        default:
            return SystemWords(failure);
    }
}

// The causes said without anything of their own.
QString FixedWords(Cause cause) {
    // Searched from the top on each call, which is enough for a short list. A cause whose words
    // need an errno, a limit or a place belongs in Reason's switch, which is asked first.
    static const std::pair<Cause, const char*> kWords[] = {
        {Cause::missing, "no such file"},
        {Cause::directory, "is a directory, not a regular file"},
        {Cause::notRegular, "is not a regular file"},
        {Cause::noName, "no file name given"},
        {Cause::danglingLink, "is a link to nothing (a dangling link)"},
        {Cause::notInDirectory, "its directory is not a directory"},
        {Cause::blockDevice, "is a block device"},
        {Cause::fifo, "is a FIFO"},
        {Cause::nobodyReads, "is a FIFO nobody reads"},
        {Cause::notOpen, "that descriptor is not open"},
        {Cause::notFolder, "is not a directory"},
        {Cause::uncreatableFolder, "cannot be created"},
        {Cause::commandRefused, "refused (226)"},
        {Cause::thisNetwork, "in 0.0.0.0/8, which means \"this host\", not a unit's address"},
        {Cause::broadcastAddress, "the broadcast address, not a unit's address"},
        {Cause::multicastAddress, "a multicast address (224.0.0.0/4), not a unit's address"},
        {Cause::reservedAddress, "in the reserved 240.0.0.0/4, not a unit's address"},
        {Cause::noMask, "no mask: every address would be on the unit's own subnet"},
        {Cause::gappedMask, "not a mask: its ones are not contiguous"},
        {Cause::noGateway,
         "a multicast or reserved address cannot be a gateway (0.0.0.0 means none)"},
        {Cause::broadcastMac, "the broadcast MAC, which no unit has"},
        {Cause::multicastMac, "a multicast MAC (its first byte is odd), which no unit has"},
        {Cause::zeroMac, "all zero, which no unit has"},
        {Cause::untakenMac, "the first byte must be a multiple of 4 and not 0"},
    };
    for (const auto& [each, words] : kWords) {
        if (each == cause) {
            return QLatin1String(words);
        }
    }
    // A cause with neither a case in Reason nor a row above ends here with an empty text, and the
    // compiler does not warn because Reason has a default. A new Cause needs one of the two.
    return {};
}

// "12:7: ", or "12: " of a line without its column, before where and what is wrong.
QString InputReason(const Failure& failure) {
    // A line of 0 or less means the place is not known by line, and the column is then ignored
    // too.
    const QString line = failure.line <= 0 ? QString()
                         : failure.column > 0
                             ? QStringLiteral("%1:%2: ").arg(failure.line).arg(failure.column)
                             : QStringLiteral("%1: ").arg(failure.line);
    return line + (failure.where.isEmpty() ? failure.detail
                                           : failure.where + QStringLiteral(": ") + failure.detail);
}

// "10.0.0.0", first octet first.
QString Dotted(uint32_t address) {
    QStringList octets;
    for (int shift = 24; shift >= 0; shift -= 8) {
        octets.append(QString::number((address >> shift) & 0xFFu));
    }
    return octets.join(QLatin1Char('.'));
}

// The block of the prefix failure.limit that failure.address is in: "10.20.0.0/24".
QString BlockOf(const Failure& failure) {
    const int prefix = int(failure.limit);
    const uint32_t mask = prefix == 0 ? 0 : ~uint32_t(0) << (32 - prefix);
    return QStringLiteral("%1/%2").arg(Dotted(failure.address & mask)).arg(prefix);
}

// An address's own block: the prefix of the largest block it begins, 32 for one address.
QString BlockBegun(uint32_t address) {
    int prefix = 32;
    while (prefix > 0 && (address & (uint32_t(1) << (32 - prefix))) == 0) {
        --prefix;
    }
    return prefix == 32 ? QStringLiteral("%1 is one address, /32").arg(Dotted(address))
                        : QStringLiteral("%1 begins a /%2").arg(Dotted(address)).arg(prefix);
}

// The causes of a value a unit cannot live with, and which of them are a MAC's.
bool OfAMac(Cause cause) {
    return cause == Cause::broadcastMac || cause == Cause::multicastMac ||
           cause == Cause::zeroMac || cause == Cause::untakenMac;
}
// Decides two things: Reason's default puts the key and value before the words of these causes,
// and OfAFile does not count them as a file's.
bool OfAUnitValue(Cause cause) {
    switch (cause) {
        case Cause::thisNetwork:
        case Cause::broadcastAddress:
        case Cause::multicastAddress:
        case Cause::reservedAddress:
        case Cause::noMask:
        case Cause::gappedMask:
        case Cause::noGateway:
        case Cause::subnetNetwork:
        case Cause::subnetBroadcast:
        case Cause::notBlockStart:
            return true;
        default:
            return OfAMac(cause);
    }
}

// What a unit cannot live with, after its key and value when it has a key ("ip 0.0.0.0: ").
QString ValueReason(const Failure& failure, const QString& words) {
    if (failure.where.isEmpty()) {
        return words;
    }
    // A MAC does not fit the 32-bit address, so its text comes from detail as it was written. The
    // three values go into one arg call, so a "%1" inside the key or the value is not replaced in
    // turn.
    return QStringLiteral("%1 %2: %3")
        .arg(failure.where, OfAMac(failure.cause) ? failure.detail : Dotted(failure.address),
             words);
}

// The causes that are a file's: its failure names it.
bool OfAFile(Cause cause) {
    // The list names what is not a file's, so a cause added to the enum counts as a file's, and
    // Text puts a path before it, until it is named here or in OfAUnitValue.
    switch (cause) {
        case Cause::noEventLoop:
        case Cause::noInterface:
        case Cause::systemRefused:
        case Cause::invalid:
        case Cause::unsupported:
        case Cause::noConnection:
        case Cause::noAnswer:
        case Cause::unsent:
        case Cause::notTaken:
        case Cause::closed:
        case Cause::commandRefused:
        case Cause::unexpectedReply:
            return false;
        default:
            return !OfAUnitValue(cause);
    }
}

}  // namespace

QString Reason(const Failure& failure) {
    // The cause decides which fields are read. The limit, for one, is a size in bytes for
    // tooLarge, milliseconds for noAnswer and a prefix length for the subnet and block causes.
    switch (failure.cause) {
        case Cause::tooLarge:
            return QStringLiteral("is larger than ") + SizeText(failure.limit);
        case Cause::unreadable:
            return QStringLiteral("cannot be read: ") + SystemWords(failure);
        case Cause::uncreatable:
            return QStringLiteral("cannot create a file beside it: ") + WriteWords(failure);
        case Cause::unwritable:
            return WriteWords(failure);
        case Cause::symbolicLink:
            return failure.detail.isEmpty()
                       ? QStringLiteral("is a symbolic link")
                       : QStringLiteral("is a symbolic link; ") + failure.detail;
        case Cause::noDirectory:
            return QStringLiteral("no such directory: ") + failure.where;
        case Cause::journalUnwritten:
            return QStringLiteral("the journal could not be written from this point on: ") +
                   SystemError(failure.error);
        case Cause::journalUnsynced:
            return QStringLiteral("the journal could not be kept on disk from this point on: ") +
                   SystemError(failure.error);
        case Cause::noEventLoop:
            return QStringLiteral("the event loop could not be made: ") +
                   SystemError(failure.error);
        case Cause::noInterface:
            return QStringLiteral("no interface %1 in this namespace").arg(failure.where);
        case Cause::systemRefused:
            // Without an errno the detail stands alone, with no colon and no system text after it.
            return failure.error == 0
                       ? failure.detail
                       : failure.detail + QStringLiteral(": ") + SystemError(failure.error);
        case Cause::invalid:
        case Cause::unsupported:
            return InputReason(failure);
        case Cause::noConnection:
            return QStringLiteral("cannot connect to %1: %2")
                .arg(failure.where, SystemError(failure.error));
        case Cause::noAnswer:
            return QStringLiteral("no answer from %1 within %2 ms")
                .arg(failure.where)
                .arg(failure.limit);
        case Cause::unsent:
            return failure.where + QStringLiteral(": ") + SystemError(failure.error);
        case Cause::notTaken:
            return failure.where + QStringLiteral(" takes no command");
        case Cause::closed:
            return failure.where + QStringLiteral(" closed the connection");
        case Cause::unexpectedReply:
            return failure.detail;
        case Cause::subnetNetwork:
            return ValueReason(
                failure,
                QStringLiteral("the network address of its subnet %1, not a unit's address")
                    .arg(BlockOf(failure)));
        case Cause::subnetBroadcast:
            return ValueReason(
                failure,
                QStringLiteral("the broadcast address of its subnet %1, not a unit's address")
                    .arg(BlockOf(failure)));
        case Cause::notBlockStart:
            return QStringLiteral("%1 is not the first address of a /%2: that block is %3 (%4)")
                .arg(Dotted(failure.address))
                .arg(failure.limit)
                .arg(BlockOf(failure), BlockBegun(failure.address));
        default:
            // Address and MAC causes with fixed words still get their key and value in front. The
            // rest are said by the table alone.
            return OfAUnitValue(failure.cause) ? ValueReason(failure, FixedWords(failure.cause))
                                               : FixedWords(failure.cause);
    }
}

QString Text(const Failure& failure) {
    // A file's failure names the file even when its name is empty ("": no such file).
    const bool ofAFile = OfAFile(failure.cause);
    if (!ofAFile && failure.path.isEmpty()) {
        return Reason(failure);
    }
    // InputReason begins with the line number, so a colon without a space joins it to the path as
    // "site.json:12:7: ".
    const bool atLine = !ofAFile && failure.line > 0;
    return failure.path + (atLine ? QStringLiteral(":") : QStringLiteral(": ")) + Reason(failure);
}

// Works on its own copy and replaces a path set earlier, so the outermost caller's path is the one
// said.
Failure Of(Failure failure, const QString& path) {
    failure.path = path;
    return failure;
}

Failure At(Failure failure, const QString& where) {
    failure.where = where;
    return failure;
}

QString Texts(const std::vector<Failure>& failures) {
    QStringList said;
    for (const Failure& f : failures) {
        said.append(Text(f));
    }
    // An empty list gives an empty text, and a single failure is said without a separator.
    return said.join(QStringLiteral("; "));
}

QString SystemError(int error) {
    // strerror may reuse its buffer on the next call, so the text is copied into a QString at
    // once, decoded from the locale's encoding.
    return QString::fromLocal8Bit(std::strerror(error));
}

}  // namespace tarnel
