// Shared pieces of the main-window tests: a working directory of their own (the page reads
// and writes users.dat there) and an event-loop wait with a deadline.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

template <typename Predicate>
bool WaitUntil(Predicate done, int milliseconds = 5000) {
    QDeadlineTimer deadline(milliseconds);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

class InTemporaryDirectory : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_previous = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(m_dir.path()));
    }
    void TearDown() override { QDir::setCurrent(m_previous); }
    static bool HistoryWritten() { return QFile::exists(QStringLiteral("users.dat")); }
    static void RemoveHistory() { QFile::remove(QStringLiteral("users.dat")); }

  private:
    QTemporaryDir m_dir;
    QString m_previous;
};
