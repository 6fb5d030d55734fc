// A site folder: one configuration document per unit, DIR/<address>.json, as export -d and
// plan write it and apply --each and commission read it.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include <QString>
#include <QStringList>

#include "base/Failure.h"
#include "device/DeviceRun.h"

namespace tarnel::cli {

// DIR/<address>.json
QString FileOf(const QString& dir, uint32_t address);
// The folder for per-device documents, made when missing.
Expected<void> ReadyDirectory(const QString& dir);
// Every document the run may write can be written as a regular file: checked before any
// device is contacted, so that nothing waits on a FIFO or writes into a device. The paths
// refused, in order (said by Texts: "a: is a FIFO; b: is a directory"); none when every one
// can be written.
std::vector<Failure> RefusedFolderPaths(const QString& dir, const std::vector<uint32_t>& addresses);

// Documents read, parsed or written per thread when a folder holds more than this many.
constexpr size_t kDocumentsPerThread = 64;

// The documents of a folder, by the address each is named after.
struct Folder {
    std::map<uint32_t, QString> files;
    // Each file read once, the same keys: the document, or why it cannot be used.
    std::map<uint32_t, Expected<ConfigDocument>> documents;
    QStringList misnamed;          // .json files not named after an address
    std::vector<Failure> refused;  // entries that cannot be a document, documents naming one MAC
};
Folder ReadFolder(const QString& dir);

// The document at path as the job for the unit at target, or why not: the file cannot be read,
// or it is refused of its file (the file's name judged as the unit's address, unlivable
// network values, a MAC the unit cannot take). A document naming a mac is pinned to that unit
// unless the job sets the MAC.
Expected<void> ReadEachDocument(uint32_t target, const QString& path, ApplyJob* job);
// The same for a document read already.
Expected<void> TakeEachDocument(uint32_t target, const QString& path,
                                const Expected<ConfigDocument>& read, ApplyJob* job);

}  // namespace tarnel::cli
