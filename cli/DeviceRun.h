// One device's run for each command, as straight-line code on a DeviceLink: what was sent,
// what the device answered, and where the run stopped. Runs on a worker thread; writes
// nothing itself.
#pragma once

#include <cstdint>
#include <optional>

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include "ApplyPlan.h"
#include "ConfigDocument.h"
#include "DeviceLink.h"

namespace tarnel::cli {

// Exit codes; the highest one of a run wins.
enum ExitCode : int {
    kExitOk = 0,
    kExitDevice = 1,       // a device refused or did not match
    kExitInput = 2,        // bad input, found before anything is sent
    kExitUnreachable = 3,  // a device unreachable, silent or closed mid-run
};

struct DeviceResult {
    uint32_t address = 0;
    int exitCode = kExitOk;
    QString status = QStringLiteral("ok");  // ok, dry-run, refused, mismatch, unsupported,
                                            // unreachable, silent, closed
    QList<QByteArray> sent;                 // configuration commands sent and answered as expected
    QList<QByteArray> notApplied;           // planned commands not sent (confirm included)
    QList<QByteArray> wouldSend;            // --dry-run: the commands, confirm included
    bool verified = false;                  // every change was seen again in its echo and read-back
    bool confirmed = false;
    QString error;
    QStringList notes;  // for standard error, one line each
    std::optional<DeviceReading> reading;

    bool changed() const { return !sent.isEmpty(); }
    // Stops the run on a failed exchange.
    void Fail(const LinkReply& reply);
    void Fail(int code, const QString& status, const QString& reason);
};

struct ApplyJob {
    ConfigDocument document;
    PlanOptions options;
    bool dryRun = false;
    bool confirm = false;
    int timeoutMs = 1500;
};

// Queries the configuration (18) and the MAC (65).
DeviceResult RunRead(uint32_t address, int timeoutMs);
DeviceResult RunApply(uint32_t address, const ApplyJob& job);
DeviceResult RunConfirm(uint32_t address, int timeoutMs);

// Whether a reply carries what the command sent: the same payload for codes 1..5, success for
// a MAC change. Empty when it does, else why not.
QString EchoFault(const QByteArray& command, const QByteArray& reply);

// The result as one JSON Lines object: address, status, changed, changes, verified, error
// and, when present, notApplied, wouldSend, confirmed, notes.
QJsonObject ResultToJson(const DeviceResult& result);

}  // namespace tarnel::cli
