// What the page tests share: a working directory of their own (users.dat lives there), a main
// window stand-in that records the page's notifications, the message-box hook and a page
// built inside that window.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QAbstractButton>
#include <QByteArray>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QWidget>

#include "IpAddressCtrl.h"
#include "Pages.h"
#include "model/Messages.h"
#include "storage/DeviceConfigImage.h"

// The tests' way in where no control of the page leads: its connection, its model as the
// handlers leave it for the next, the bare exchange, a frame of any code, the log, an arrival
// without a peer and the bytes of a reply it holds until the rest comes.
class PageTestController {
  public:
    explicit PageTestController(CPages& page) : m_page(page) {}
    // A connection the page does not own (nullptr: none again), for the decoder to run on
    // arrivals without a peer.
    void LendConnection(CMySoc* connection) { m_page.m_pSocket = connection; }
    const CMySoc* Connection() const { return m_page.m_pSocket; }
    QObject* NotifyWindow() const { return m_page.m_hNotifyWnd; }
    // Whether some controls are still left for later.
    bool HasDeferredControls() const { return m_page.HasDeferredControls(); }
    // The model, to stage what the handlers keep (the clock reading, the report shown).
    tarnel::PageModel& Model() { return m_page.m_model; }
    bool UpdateData(bool saveAndValidate) { return m_page.UpdateData(saveAndValidate); }
    void SendCommand(int channelIndex, int code) { m_page.SendCommand(channelIndex, code); }
    void SendCommand(int channelIndex, tarnel::Command code) {
        m_page.SendCommand(channelIndex, code);
    }
    void SetStatusText(const QString& text) { m_page.SetStatusText(text); }
    void ShowLogEntry(const QString& text, bool history) { m_page.ShowLogEntry(text, history); }
    // The count bytes in the receive area, as WM_SOCK_RECEIVED hands them to the page.
    void DecodeReplies(int count) { m_page.DecodeReplies(count); }
    static bool ParseMacText(const QString& text, std::array<uint8_t, 6>& bytes) {
        return CPages::ParseMacText(text, bytes);
    }
    size_t HeldReplyLength() const { return size_t(m_page.m_model.HeldReply().size()); }
    // The bytes of a reply begun, held as if they had arrived alone.
    void HoldReply(const QByteArray& bytes) {
        std::copy(bytes.begin(), bytes.end(), Model().ReceiveArea());
        std::vector<tarnel::DecoderAction> actions;
        Model().DecodeArrival(int(bytes.size()), actions);
    }

  private:
    CPages& m_page;
};

namespace page_test {

// Switches into a fresh temporary directory and back again.
class TempWorkingDir {
  public:
    TempWorkingDir() : m_previous(QDir::currentPath()) {
        EXPECT_TRUE(m_dir.isValid());
        EXPECT_TRUE(QDir::setCurrent(m_dir.path()));
    }
    ~TempWorkingDir() { QDir::setCurrent(m_previous); }
    QString FilePath(const QString& name) const { return m_dir.filePath(name); }

  private:
    QString m_previous;
    QTemporaryDir m_dir;
};

// Stands in for the main window: the page's parent, receiver of WM_PAGE_NOTIFY.
class NotifyReceiver : public QWidget {
  public:
    std::vector<std::pair<int, int>> notifications;  // (kind, channel)
    int keyPresses = 0;

  protected:
    bool event(QEvent* e) override {
        if (int(e->type()) == tarnel::WM_PAGE_NOTIFY) {
            auto* message = static_cast<tarnel::CMessageEvent*>(e);
            notifications.emplace_back(int(message->wParam()), int(message->lParam()));
            return true;
        }
        if (e->type() == QEvent::KeyPress) {
            ++keyPresses;
        }
        return QWidget::event(e);
    }
};

// Message boxes and prompts are recorded instead of shown.
class MessageBoxRecorder {
  public:
    MessageBoxRecorder();
    ~MessageBoxRecorder();
    QStringList texts;
};

QByteArray ReadFileBytes(const QString& path);
void WriteFileBytes(const QString& path, const QByteArray& bytes);
QByteArray Hex(const char* hex);

// A page built inside a fresh, shown window, 1000 x 720 of a 2200-pixel page; the history is
// read from the working directory. deferBelowFirstScreen as the main window makes its page.
struct PageInWindow {
    std::unique_ptr<NotifyReceiver> window;
    CPages* page = nullptr;  // owned by window
};
PageInWindow MakePageInWindow(bool deferBelowFirstScreen = false);

class PageFixture : public ::testing::Test {
  public:
    void SetUp() override;
    void TearDown() override;

    // Builds a page inside a fresh window; the history is read from the working directory.
    void CreatePage();
    void DestroyPage();

    QWidget* Item(int id) const { return page->GetDlgItem(id); }
    QLineEdit* Edit(int id) const { return qobject_cast<QLineEdit*>(Item(id)); }
    CIpAddressCtrl* Ip(int id) const { return qobject_cast<CIpAddressCtrl*>(Item(id)); }
    QComboBox* List(int id) const { return qobject_cast<QComboBox*>(Item(id)); }
    QString Status() const { return qobject_cast<QLabel*>(Item(CPages::IDC_STATUS))->text(); }
    QTextEdit* Log() const { return qobject_cast<QTextEdit*>(Item(CPages::IDC_LOG)); }
    QString LogText() const { return Log()->toPlainText(); }
    QString Caption(int id) const { return qobject_cast<QAbstractButton*>(Item(id))->text(); }
    void Click(int id) { QTest::mouseClick(Item(id), Qt::LeftButton); }
    // The button's handler as a click runs it, also while the button is disabled: the page
    // without a device, or in a state the operator cannot reach.
    // The page's model as its handlers left it, to read and to stage.
    tarnel::PageModel& Model() const { return PageTestController(*page).Model(); }
    void Press(int id) { emit qobject_cast<QAbstractButton*>(Item(id))->clicked(false); }

    std::optional<TempWorkingDir> cwd;
    std::optional<MessageBoxRecorder> boxes;
    std::unique_ptr<NotifyReceiver> window;
    CPages* page = nullptr;  // owned by window
};

// A connection message (WM_SOCK_*) to the page, sent as its connection sends it.
inline void SendSocketMessage(CPages& page, int message, quintptr wParam, qintptr lParam = 0) {
    tarnel::CMessageEvent event(message, wParam, lParam);
    QCoreApplication::sendEvent(&page, &event);
}

// Host-order address from dotted text, for readable expectations.
uint32_t Addr(const char* dotted);

// A record with a different value in every channel, in the file's network order.
tarnel::DeviceConfigImage SampleRecord();

}  // namespace page_test
