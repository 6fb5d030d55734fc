// A site folder: one configuration document per unit, DIR/<address>.json, as export -d and
// plan write it and apply --each and commission read it.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include <QString>
#include <QStringList>

#include "device/DeviceRun.h"

namespace tarnel::cli {

// DIR/<address>.json
QString FileOf(const QString& dir, uint32_t address);
// The folder for per-device documents, made when missing.
bool ReadyDirectory(const QString& dir, QString* error);
// Every document the run may write can be written as a regular file: checked before any
// device is contacted, so that nothing waits on a FIFO or writes into a device.
bool FolderPathsWritable(const QString& dir, const std::vector<uint32_t>& addresses,
                         QString* error);

// Documents read, parsed or written per thread when a folder holds more than this many.
constexpr size_t kDocumentsPerThread = 64;

// A document of a folder as it was read: the document, or why it cannot be used.
struct FolderDocument {
    ConfigDocument document;
    QString error;  // "FILE: …"; empty when read
};

// The documents of a folder, by the address each is named after.
struct Folder {
    std::map<uint32_t, QString> files;
    std::map<uint32_t, FolderDocument> documents;  // each file read once, the same keys
    QStringList misnamed;                          // .json files not named after an address
    QStringList refused;  // entries that cannot be a document, and documents naming one MAC
};
Folder ReadFolder(const QString& dir);

// The document at path as the job for the unit at target: its refusals (the file's name judged
// as the unit's address, unlivable network values, a MAC the unit cannot take) as text. A
// document naming a mac is pinned to that unit unless the job sets the MAC.
QString ReadEachDocument(uint32_t target, const QString& path, ApplyJob* job);
// The same for a document read already.
QString EachDocumentRefusal(uint32_t target, const QString& path, const FolderDocument& read,
                            ApplyJob* job);

}  // namespace tarnel::cli
