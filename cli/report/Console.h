// Where the program writes: results on standard output (JSON Lines with --json), messages on
// standard error, and on a terminal one progress line that other messages push aside. A write
// that fails is kept, said once on standard error when it can be, and ends the run non-zero.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QIODevice>
#include <QJsonObject>
#include <QString>

namespace tarnel::cli {

// Standard output or standard error as the program writes them: straight to the descriptor,
// no C library buffer, each write whole (or the errno of the one that failed kept).
class DescriptorDevice : public QIODevice {
  public:
    explicit DescriptorDevice(int fd);
    // For a standard descriptor the program was started without: every write fails with EBADF.
    // (Its number is taken by /dev/null meanwhile, so that no file opened later takes it.)
    static void HoldIfClosed(int fd, bool* closed);
    void MarkClosed();
    int lastError() const { return m_error; }
    bool isSequential() const override { return true; }

  protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override;

  private:
    int m_fd;
    int m_error = 0;
    bool m_closed = false;
};

// How a stream's writing ended, when it did; either stops a run as an interrupt does.
enum class StreamFault {
    None,
    Closed,  // its reader went away (EPIPE): a run stops as on an interrupt
    Failed,  // a full disk, an I/O error, a closed descriptor
};

class Console {
  public:
    Console(QIODevice* out, QIODevice* err, bool json, bool progress, bool outIsTerminal = false)
        : m_out(out),
          m_err(err),
          m_json(json),
          m_progress(progress),
          m_outIsTerminal(outIsTerminal) {}

    bool json() const { return m_json; }
    // Standard output and standard error are one terminal: what the output says, once. Not
    // while quiet, when what succeeded is not said and failures go to standard error.
    bool outIsTerminal() const { return m_outIsTerminal && !m_quiet; }
    // --quiet: only failures, warnings and the summary (and JSON, which is the data).
    void SetQuiet(bool quiet) { m_quiet = quiet; }
    bool quiet() const { return m_quiet; }
    // --verbose: every frame of a run said on standard error, in the trace's format.
    void SetVerbose(bool verbose) { m_verbose = verbose; }
    bool verbose() const { return m_verbose; }
    void Out(const QString& text);  // a line (or lines) of readable output
    void OutBytes(const QByteArray& bytes);
    void OutJson(const QJsonObject& object);  // one JSON Lines record
    void Err(const QString& line);
    void ErrBytes(const QByteArray& lines);  // lines with their newlines
    // A line of what went well (a device moved, a document written): not while quiet.
    void Note(const QString& line);

    // "[done/total] n failed, about 12 s left" on a terminal for a run of several devices,
    // rewritten in place; the estimate once a device is done.
    void Progress(int done, int total, int failures);
    void EndProgress();

    // What a lost standard output leaves of the command's work, after "standard output
    // cannot be written (...): ": a device run's by default; a command that contacts no
    // device says its own.
    void SetOutputLossText(const QString& text) { m_outputLossText = text; }

    StreamFault outFault() const { return m_outFault; }
    StreamFault errFault() const { return m_errFault; }
    // The exit code once the command returned code: the output's fault wins over a device's.
    int closing(int code) const;

  private:
    void ClearProgress();
    void WriteOut(const QByteArray& bytes);
    void WriteErr(const QByteArray& bytes);

    QIODevice* m_out;
    QIODevice* m_err;
    bool m_json;
    bool m_progress;
    bool m_outIsTerminal;
    bool m_quiet = false;
    bool m_verbose = false;
    QString m_outputLossText;
    QElapsedTimer m_progressClock;
    QByteArray m_progressLine;
    StreamFault m_outFault = StreamFault::None;
    StreamFault m_errFault = StreamFault::None;
};

}  // namespace tarnel::cli
