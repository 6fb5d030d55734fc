// The message-box hook: tests see every box's text, and without a hook the real box shows.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include "MessageHook.h"

TEST(MessageHook, HookReceivesEveryBox) {
    QWidget parent;
    std::vector<std::pair<QWidget*, QString>> seen;
    SetMessageBoxHook([&seen](QWidget* p, const QString& text) { seen.emplace_back(p, text); });
    TarnelMessageBox(&parent, QStringLiteral("波特率数值错误！"));
    TarnelIntegerPrompt(&parent);
    TarnelIntegerPrompt(nullptr);
    SetMessageBoxHook({});
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].first, &parent);
    EXPECT_EQ(seen[0].second, "波特率数值错误！");
    EXPECT_EQ(seen[1].first, &parent);
    EXPECT_EQ(seen[1].second, "请输入一个整数。");
    EXPECT_EQ(seen[2].first, nullptr);
}

TEST(MessageHook, EmptyHookRestoresTheRealBox) {
    SetMessageBoxHook([](QWidget*, const QString&) { FAIL() << "the old hook was called"; });
    SetMessageBoxHook({});
    // Close the real modal box from the event loop it runs, remembering what it showed.
    QString shown;
    QTimer closer;
    const QDeadlineTimer deadline(30000);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown = box->text();
            box->button(QMessageBox::Ok)->click();
        } else if (deadline.hasExpired()) {
            closer.stop();
        }
    });
    closer.start(10);
    TarnelIntegerPrompt(nullptr);
    closer.stop();
    EXPECT_EQ(shown, "请输入一个整数。");
}
