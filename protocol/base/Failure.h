// One failure value for the whole tree: what went wrong (a Cause), the errno where the system
// gave one, and where (the file, the place inside it, the unit). No text is made until one is
// said (Reason, Text); a caller that decides by a failure reads its cause, never its words.
//
// Expected<T> is the value or its Failure, with std::expected's names (has_value, value,
// error, operator*, value_or), so that it can become std::expected once every compiler the
// tree is built with has it: clang 14 (the fuzz build) does not take libstdc++ 12's
// <expected>, which asks for C++20's final concepts. One difference: a Failure converts to an
// Expected as it is, where std::expected wants std::unexpected around it.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include <QString>

namespace tarnel {

enum class Cause : uint8_t {
    // A file judged or read.
    missing,       // no such file
    directory,     // a directory where a regular file belongs
    notRegular,    // a FIFO, a device or a socket where a regular file belongs
    tooLarge,      // larger than it may be (Failure::limit)
    unreadable,    // the system refused to open or read it (Failure::error)
    symbolicLink,  // a link where only the file itself is taken (Failure::detail: why)
    // A file written, or a path judged for writing.
    uncreatable,     // the temporary file beside it could not be made (Failure::error)
    unwritable,      // looking at, opening, writing, syncing or renaming it failed (errno)
    noName,          // no file name given
    danglingLink,    // a link to nothing
    noDirectory,     // its directory (Failure::where) does not exist
    notInDirectory,  // what should be its directory is not one
    blockDevice,     // a block device, never written through
    fifo,            // a FIFO where only a regular file may be
    nobodyReads,     // a FIFO with no reader (ENXIO)
    notOpen,         // /dev/fd/N of a descriptor that is not open
    // A folder the CLI writes documents into.
    notFolder,          // something that is not a directory where the folder belongs
    uncreatableFolder,  // a missing folder could not be made
    // A journal written as a run goes (Failure::error: why).
    journalUnwritten,  // a line could not be written, nor any after it
    journalUnsynced,   // it could not be kept on disk (fsync), nor anything after
    // A change of this host's network (the simulator's unit on an interface).
    noInterface,    // no interface named Failure::where in this namespace
    systemRefused,  // the system refused what Failure::detail names (Failure::error, if any)
    // What a person wrote: a document, a command line's argument.
    invalid,  // Failure::detail says what is wrong, at Failure::where or line:column
    // The program's own means.
    noEventLoop,  // the event loop could not be made (Failure::error)
    // What a unit cannot be brought to or made to do (a document's key, a port on it).
    unsupported,  // Failure::detail says what, at Failure::where (a channel; none: the whole)
    // One exchange with a unit's configuration port, Failure::where (address:port).
    noConnection,     // cannot connect to it (Failure::error)
    noAnswer,         // no answer within Failure::limit ms
    unsent,           // a command could not be sent (Failure::error)
    notTaken,         // it took no command within the time
    closed,           // it closed the connection before it answered
    commandRefused,   // it answered the command with 226
    unexpectedReply,  // its reply is not the command's: Failure::detail says what it was
    // A value a unit cannot live with: Failure::address (a MAC: Failure::detail as written),
    // named by its key when Failure::where gives one ("ip 0.0.0.0: ...").
    thisNetwork,       // in 0.0.0.0/8, "this host"
    broadcastAddress,  // 255.255.255.255
    multicastAddress,  // in 224.0.0.0/4
    reservedAddress,   // in 240.0.0.0/4
    noMask,            // 0.0.0.0 as a mask
    gappedMask,        // a mask whose ones are not contiguous
    noGateway,         // a multicast or reserved address as a gateway
    subnetNetwork,     // its subnet's network address (Failure::limit: the prefix length)
    subnetBroadcast,   // its subnet's broadcast address (Failure::limit: the prefix length)
    notBlockStart,     // a block's address with host bits set under the prefix Failure::limit
    broadcastMac,      // the broadcast MAC
    multicastMac,      // a MAC whose first byte is odd
    zeroMac,           // the all-zero MAC
    untakenMac,        // a MAC the device does not take: its first byte 0 or not a multiple of 4
};

struct Failure {
    Cause cause = Cause::invalid;
    int error = 0;         // errno, where the system gave one
    QString path{};        // the file it is of, when there is one
    QString where{};       // the place inside it: a JSON path ("channels[2].baud"), an argument
    int line = 0;          // 1-based, for a fault of a text's syntax or of one of its lines
    int column = 0;        // 1-based; 0 when the line is all that is known
    uint32_t address = 0;  // the unit it is of, when there is one (host order)
    qint64 limit = 0;      // the size a file may have (tooLarge)
    QString detail{};      // what an invalid input gets wrong ("3 is not a text"), or the
                           // system's words where it gave no errno

    bool operator==(const Failure&) const = default;
};

// What a person wrote is wrong at where (a JSON path, an argument; none for the whole input).
inline Failure Invalid(QString where, QString detail) {
    Failure failure{Cause::invalid, 0, {}, std::move(where)};
    failure.detail = std::move(detail);
    return failure;
}

// The system refused what ("cannot link /run/x"), with its errno (0: none given).
inline Failure SystemRefused(QString what, int error) {
    Failure failure{Cause::systemRefused, error};
    failure.detail = std::move(what);
    return failure;
}

// What a unit cannot be brought to or made to do, at where (a channel; none for the whole).
inline Failure Unsupported(QString where, QString detail) {
    Failure failure = Invalid(std::move(where), std::move(detail));
    failure.cause = Cause::unsupported;
    return failure;
}

// The failure without its file: "no such file", "is larger than 1 MiB",
// "channels[2].baud: 7 is not 7 or 8", "12:7: not valid JSON: ...".
QString Reason(const Failure& failure);
// With its file: "site.json: no such file", "site.json:12:7: not valid JSON". A failure of a
// file always names it, as it was given (": no such file" for an empty name); an invalid input
// only when it came from one.
QString Text(const Failure& failure);
// The failure as it was, told of the file it is of.
Failure Of(Failure failure, const QString& path);
// The failure as it was, told of the place it is at (a key, an argument).
Failure At(Failure failure, const QString& where);
// Each failure's text, joined by "; ".
QString Texts(const std::vector<Failure>& failures);
// The system's text of an errno value.
QString SystemError(int error);

template <typename T>
class [[nodiscard]] Expected {
  public:
    Expected(T value) : m_held(std::in_place_index<0>, std::move(value)) {}
    Expected(Failure failure) : m_held(std::in_place_index<1>, std::move(failure)) {}

    bool has_value() const { return m_held.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& value() & { return std::get<0>(m_held); }
    const T& value() const& { return std::get<0>(m_held); }
    T&& value() && { return std::get<0>(std::move(m_held)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    template <typename U>
    T value_or(U&& otherwise) const& {
        return has_value() ? value() : T(std::forward<U>(otherwise));
    }

    const Failure& error() const { return std::get<1>(m_held); }

  private:
    std::variant<T, Failure> m_held;
};

// Done, or why not.
template <>
class [[nodiscard]] Expected<void> {
  public:
    Expected() = default;
    Expected(Failure failure) : m_failure(std::move(failure)) {}

    bool has_value() const { return !m_failure.has_value(); }
    explicit operator bool() const { return has_value(); }
    const Failure& error() const { return *m_failure; }

  private:
    std::optional<Failure> m_failure;
};

}  // namespace tarnel
