#include "io/SiteFolder.h"

#include <cerrno>
#include <optional>

#include <QDir>
#include <QFileInfo>

#include "config/Address.h"
#include "device/Checks.h"
#include "io/Files.h"
#include "io/Parallel.h"
#include "report/DeviceReport.h"

namespace tarnel::cli {

namespace {

// A document refused for what it says, told of its file.
Failure Refused(const QString& path, const QString& why) {
    return Of(Invalid(QString(), why), path);
}

// The address the document at path is named after, judged as a unit's address: under the
// document's mask when the document says where the unit is now (no ip, or its own).
Expected<void> NamedAfterAUnit(uint32_t target, const QString& path,
                               const ConfigDocument& document) {
    Expected<void> unit = CheckUnitAddress(target);
    if (unit && document.mask && (!document.ip || *document.ip == target)) {
        unit = CheckSubnet(target, *document.mask);
    }
    if (unit) {
        return {};
    }
    return Refused(path, QStringLiteral("named after %1: %2; nothing was sent")
                             .arg(DottedAddress(target), Reason(unit.error())));
}

Expected<ConfigDocument> ReadOne(const QString& path) {
    return ReadDocumentFile(path, ParseConfigDocument);
}

// Every file read and parsed, on several threads for a large folder: a site's thousand
// documents take a fraction of the time one thread takes.
std::map<uint32_t, Expected<ConfigDocument>> ReadDocuments(
    const std::map<uint32_t, QString>& files) {
    const std::vector<std::pair<uint32_t, QString>> list(files.begin(), files.end());
    std::vector<std::optional<Expected<ConfigDocument>>> read(list.size());
    ForEachInParallel(list.size(), kDocumentsPerThread,
                      [&](size_t k) { read[k] = ReadOne(list[k].second); });
    std::map<uint32_t, Expected<ConfigDocument>> documents;
    for (size_t k = 0; k < list.size(); ++k) {
        documents.emplace(list[k].first, *std::move(read[k]));
    }
    return documents;
}

// Documents that name one MAC, however each spells it: one unit cannot be both. A document
// that cannot be read is left to the reader that says why.
std::vector<Failure> TwoForOneMac(const Folder& folder) {
    std::map<MacAddress, QString> byMac;
    std::vector<Failure> twice;
    for (const auto& [address, path] : folder.files) {
        const Expected<ConfigDocument>& document = folder.documents.at(address);
        if (!document || !document->mac) {
            continue;
        }
        const QString name = QFileInfo(path).fileName();
        if (const auto [it, fresh] = byMac.emplace(*document->mac, name); !fresh) {
            twice.push_back(
                Invalid(QString(), QStringLiteral("%1 and %2 both name the MAC %3")
                                       .arg(it->second, name, FormatMac(document->mac->data()))));
        }
    }
    return twice;
}

}  // namespace

QString FileOf(const QString& dir, uint32_t address) {
    return QDir(dir).filePath(DottedAddress(address) + QStringLiteral(".json"));
}

Expected<void> ReadyDirectory(const QString& dir) {
    const QFileInfo info(dir);
    if (info.exists() && !info.isDir()) {
        return Failure{Cause::notFolder, 0, dir};
    }
    if (!info.exists() && !QDir().mkpath(dir)) {
        return Failure{Cause::uncreatableFolder, 0, dir};
    }
    return {};
}

std::vector<Failure> RefusedFolderPaths(const QString& dir,
                                        const std::vector<uint32_t>& addresses) {
    std::vector<Failure> refused;
    for (const uint32_t a : addresses) {
        if (const Expected<void> can = CheckFolderDocumentPath(FileOf(dir, a)); !can) {
            refused.push_back(can.error());
        }
    }
    return refused;
}

Folder ReadFolder(const QString& dir) {
    Folder folder;
    std::map<uint32_t, QStringList> named;  // address -> entries, in any case of ".json"
    const QStringList names = QDir(dir).entryList(
        QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        if (!name.endsWith(QLatin1String(".json"), Qt::CaseInsensitive)) {
            continue;
        }
        uint32_t address = 0;
        if (ParseDottedAddress(name.chopped(5), &address) &&
            DottedAddress(address) == name.chopped(5)) {
            named[address].append(name);
        } else {
            folder.misnamed.append(name);
        }
    }
    for (const auto& [address, entries] : named) {
        const QString path = QDir(dir).filePath(entries.front());
        if (entries.size() > 1) {
            folder.refused.push_back(
                Invalid(QString(), QStringLiteral("%1 and %2 both name %3")
                                       .arg(entries.mid(0, entries.size() - 1).join(", "),
                                            entries.back(), DottedAddress(address))));
        } else if (entries.front() != DottedAddress(address) + QStringLiteral(".json")) {
            folder.misnamed.append(entries.front());
        } else if (const Expected<void> can = CheckFolderDocumentPath(path); !can) {
            folder.refused.push_back(can.error());
        } else if (!QFileInfo::exists(path)) {  // gone since the folder was listed
            folder.refused.push_back(Failure{Cause::missing, ENOENT, path});
        } else {
            folder.files[address] = path;
        }
    }
    folder.documents = ReadDocuments(folder.files);
    for (Failure& twice : TwoForOneMac(folder)) {
        folder.refused.push_back(std::move(twice));
    }
    return folder;
}

Expected<void> ReadEachDocument(uint32_t target, const QString& path, ApplyJob* job) {
    return TakeEachDocument(target, path, ReadOne(path), job);
}

Expected<void> TakeEachDocument(uint32_t target, const QString& path,
                                const Expected<ConfigDocument>& read, ApplyJob* job) {
    if (!read) {
        return read.error();
    }
    job->document = *read;
    if (const Expected<void> named = NamedAfterAUnit(target, path, job->document); !named) {
        return named;
    }
    if (const Expected<void> livable = CheckNetworkValues(*job); !livable) {
        return Of(livable.error(), path);
    }
    if (job->options.withMac && job->document.mac) {
        if (const Expected<void> taken = CheckDeviceMac(*job->document.mac); !taken) {
            return Refused(path, Reason(taken.error()));
        }
    }
    if (!job->options.withMac && job->document.mac) {
        job->pinnedMac = job->document.mac;  // the document names the unit it is for
        job->options.macPinned = true;
    }
    return {};
}

}  // namespace tarnel::cli
