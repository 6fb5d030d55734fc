// Where the program writes: results on standard output (JSON Lines with --json), messages on
// standard error, and on a terminal one progress line that other messages push aside.
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QJsonObject>
#include <QString>

namespace tarnel::cli {

class Console {
  public:
    Console(QIODevice* out, QIODevice* err, bool json, bool progress, bool outIsTerminal = false)
        : m_out(out),
          m_err(err),
          m_json(json),
          m_progress(progress),
          m_outIsTerminal(outIsTerminal) {}

    bool json() const { return m_json; }
    // Standard output and standard error are one terminal: what the output says, once.
    bool outIsTerminal() const { return m_outIsTerminal; }
    void Out(const QString& text);  // a line (or lines) of readable output
    void OutBytes(const QByteArray& bytes);
    void OutJson(const QJsonObject& object);  // one JSON Lines record
    void Err(const QString& line);

    // "[done/total] n failed" on a terminal, rewritten in place.
    void Progress(int done, int total, int failures);
    void EndProgress();

  private:
    void ClearProgress();

    QIODevice* m_out;
    QIODevice* m_err;
    bool m_json;
    bool m_progress;
    bool m_outIsTerminal;
    QByteArray m_progressLine;
};

}  // namespace tarnel::cli
