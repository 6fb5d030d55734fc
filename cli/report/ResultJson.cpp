/*
 * Builds the JSON objects for an apply or dry run, for a reading and for a channel test. The main
 * keys are always present, with a null error on success, and further keys are added only when the
 * result has something for them, so a consumer must treat those as optional. Readings pass through
 * the same document conversion as an export, which gives both one shape.
 */
#include "report/ResultJson.h"

#include <QJsonArray>

#include "config/Address.h"
#include "documents/ConfigDocument.h"
#include "wire/FrameDescription.h"
#include "wire/Protocol.h"

namespace tarnel::cli {

namespace {

QJsonArray Meanings(const QList<QByteArray>& commands) {
    QJsonArray list;
    for (const QByteArray& c : commands) {
        list.append(DescribeCommand(c));
    }
    return list;
}

}  // namespace

QJsonObject ResultToJson(const DeviceResult& r) {
    // Kept in the order of the result's commands, each with its outcome's fixed name rather than
    // the label of the readable text.
    QJsonArray commands;
    for (const CommandRecord& c : r.commands) {
        commands.append(QJsonObject{{QStringLiteral("command"), DescribeCommand(c.frame)},
                                    {QStringLiteral("outcome"), OutcomeName(c.outcome)}});
    }
    QJsonObject o{
        {QStringLiteral("address"), DottedAddress(r.address)},
        {QStringLiteral("status"), StatusName(r.status)},
        {QStringLiteral("changed"), TriJson(r.changed())},
        {QStringLiteral("changes"), Meanings(r.changes())},
        {QStringLiteral("commands"), commands},
        {QStringLiteral("verified"), r.verified},
        {QStringLiteral("confirmed"), TriJson(r.confirmed())},
        {QStringLiteral("error"), r.error.isEmpty() ? QJsonValue() : QJsonValue(r.error)}};
    if (!r.name.isEmpty()) {
        o.insert(QStringLiteral("name"), r.name);
    }
    // Only commands known not to have taken effect. A mismatch or an unknown outcome is not listed
    // here, as the device may have changed; those are found under commands.
    const QList<QByteArray> notApplied =
        r.framesWith({CommandOutcome::NotSent, CommandOutcome::Refused});
    if (!notApplied.isEmpty()) {
        o.insert(QStringLiteral("notApplied"), Meanings(notApplied));
    }
    // Depends on the status and not on the list, so a dry run with nothing to send still has
    // wouldSend, as an empty array.
    if (r.status == DeviceStatus::DryRun) {
        QJsonArray frames;
        for (const QByteArray& c : r.wouldSend) {
            frames.append(QJsonObject{{QStringLiteral("frame"), HexBytes(c)},
                                      {QStringLiteral("command"), DescribeCommand(c)}});
        }
        o.insert(QStringLiteral("wouldSend"), frames);
    }
    if (r.movedTo) {
        o.insert(QStringLiteral("movedTo"), DottedAddress(*r.movedTo));
    }
    if (!r.wouldChange.isEmpty()) {
        o.insert(QStringLiteral("wouldChange"), QJsonArray::fromStringList(r.wouldChange));
    }
    if (!r.warnings.isEmpty()) {
        o.insert(QStringLiteral("warnings"), QJsonArray::fromStringList(r.warnings));
    }
    if (!r.notes.isEmpty()) {
        o.insert(QStringLiteral("notes"), QJsonArray::fromStringList(r.notes));
    }
    if (r.wouldBe) {
        o.insert(QStringLiteral("wouldBe"), ReadingDocumentJson(*r.wouldBe));
    }
    if (r.reading) {
        o.insert(QStringLiteral("after"), ReadingDocumentJson(*r.reading));
    }
    return o;
}

// Passes no list for notes, so whatever the conversion leaves out is not told here;
// ExportedDocument is the one that says it.
QJsonObject ReadingDocumentJson(const DecodedConfig& reading) {
    return ConfigDocumentToJson(
        DocumentFromConfig(reading.config, reading.channels, reading.serial, nullptr));
}

QJsonObject TestResultToJson(const DeviceResult& r) {
    QJsonArray channels;
    for (const ChannelTest& t : r.channelTests) {
        QJsonObject o{{QStringLiteral("channel"), t.channel},
                      {QStringLiteral("outcome"), ChannelOutcomeName(t.outcome)},
                      {QStringLiteral("reason"), t.reason}};
        // With nothing sent, the byte counts and the configured speed are left out instead of
        // being shown as zero.
        if (t.sent > 0) {
            o.insert(QStringLiteral("sent"), t.sent);
            o.insert(QStringLiteral("received"), t.received);
            o.insert(QStringLiteral("configuredBaud"), t.configuredBaud);
        }
        // Round trip and effective speed are given only for a channel that echoed.
        if (t.outcome == ChannelOutcome::Echoed) {
            // Keeps one decimal: 12.34 is scaled to 123.4, rounded to 123 and divided to 12.3. The
            // divisor is 10.0 because an integer division would drop the decimal.
            o.insert(QStringLiteral("roundTripMs"), qRound(t.roundTripMs * 10) / 10.0);
            o.insert(QStringLiteral("effectiveBaud"), qRound(t.effectiveBaud));
        }
        if (t.serialLine) {
            o.insert(QStringLiteral("serialLine"), *t.serialLine);
        }
        // A negative offset means there is no differing position to show. Zero is a real position,
        // the first one, so the test must include it.
        if (t.offset >= 0) {
            o.insert(QStringLiteral("offset"), t.offset);
            o.insert(QStringLiteral("expected"), t.expected);
            o.insert(QStringLiteral("got"), t.got);
        }
        if (!t.remote.isEmpty()) {
            o.insert(QStringLiteral("remote"), t.remote);
        }
        channels.append(o);
    }
    QJsonObject o{{QStringLiteral("address"), DottedAddress(r.address)},
                  {QStringLiteral("status"), StatusName(r.status)},
                  {QStringLiteral("error"), r.error.isEmpty() ? QJsonValue() : QJsonValue(r.error)},
                  {QStringLiteral("channels"), channels}};
    if (!r.name.isEmpty()) {
        o.insert(QStringLiteral("name"), r.name);
    }
    // Added only when the result holds a MAC.
    if (r.mac) {
        o.insert(QStringLiteral("mac"), FormatMac(r.mac->data()));
    }
    return o;
}

}  // namespace tarnel::cli
