// The message-box hook: tests see every box's text, and without a hook the real box shows.
#include <gtest/gtest.h>

#include <functional>

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include "MessageHook.h"

TEST(MessageHook, HookReceivesEveryBox) {
    QWidget parent;
    std::vector<std::pair<QWidget*, QString>> seen;
    // The hook keeps a reference to seen, so it has to be removed before this test ends.
    SetMessageBoxHook([&seen](QWidget* p, const QString& text) { seen.emplace_back(p, text); });
    TarnelMessageBox(&parent, QStringLiteral("波特率数值错误！"));
    TarnelIntegerPrompt(&parent);
    // A null parent must reach the hook as null, not be replaced by some window.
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
    // Installed only to be replaced: it fails the test if clearing the hook leaves it active.
    SetMessageBoxHook([](QWidget*, const QString&) { FAIL() << "the old hook was called"; });
    SetMessageBoxHook({});
    // Close the real modal box from the event loop it runs, remembering what it showed.
    struct Shown {
        // Copied out while the box is open, since the box is gone by the time the checks run.
        QString text, button;
        int labelWidth = 0, textWidth = 0, labelHeight = 0, lineHeight = 0;
    };
    // Runs open, which blocks until its box closes, and returns what the box showed. The timer has
    // to be started before open, as only the event loop of the box can then fire it.
    const auto show = [](const std::function<void()>& open) {
        Shown shown;
        QTimer closer;
        const QDeadlineTimer deadline(30000);
        QObject::connect(&closer, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // The timer may fire before the box is up, so each tick tries again until one is
            // visible.
            if (box != nullptr && box->isVisible()) {
                shown.text = box->text();
                shown.button = box->button(QMessageBox::Ok)->text();
                // Looks up the text label of the box by the object name Qt gives it; the sizes
                // stay 0 if it is not found.
                if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
                    shown.labelWidth = label->contentsRect().width();
                    shown.textWidth = label->fontMetrics().horizontalAdvance(box->text());
                    shown.labelHeight = label->contentsRect().height();
                    shown.lineHeight = label->fontMetrics().height();
                }
                // Ends the modal loop, which lets open return. Everything must be recorded before
                // this click.
                box->button(QMessageBox::Ok)->click();
            } else if (deadline.hasExpired()) {
                closer.stop();
            }
        });
        closer.start(10);
        open();
        return shown;
    };
    const Shown prompt = show([] { TarnelIntegerPrompt(nullptr); });
    EXPECT_EQ(prompt.text, "请输入一个整数。");
    // Every box of the window has the window's own word for OK, and shows a prompt on one line.
    const QString range = QStringLiteral("请输入一个 0 到 65535 之间的整数。");
    const Shown boxes[] = {prompt, show([&] { TarnelMessageBox(nullptr, range); }), show([] {
                               TarnelMessageBox(nullptr, QStringLiteral("请选择合适的波特率"));
                           })};
    for (const Shown& s : boxes) {
        SCOPED_TRACE(s.text.toStdString());
        EXPECT_EQ(s.button, "确定");
        // Together these two prove a single line: the label is at least as wide as the unwrapped
        // text and less than two lines high.
        EXPECT_GE(s.labelWidth, s.textWidth);
        EXPECT_LT(s.labelHeight, 2 * s.lineHeight);
    }
    EXPECT_EQ(boxes[1].text, range);
}
