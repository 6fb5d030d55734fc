/*
 * Puts a page into a shown window for a test and supplies the file, address and record helpers its
 * checks use. SetUp() prepares cwd and the message box recorder before a page exists, and
 * TearDown() removes them in reverse order once the page is gone. The window owns the page, so a
 * test holds only a plain pointer to it.
 */
#include "PageTestSupport.h"

#include <QFile>

#include "MessageHook.h"
#include "config/Address.h"

namespace page_test {

MessageBoxRecorder::MessageBoxRecorder() {
    // The hook captures this object, so the destructor has to clear it before texts disappears.
    SetMessageBoxHook([this](QWidget*, const QString& text) { texts << text; });
}

MessageBoxRecorder::~MessageBoxRecorder() {
    SetMessageBoxHook({});
}

QByteArray ReadFileBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

void WriteFileBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QByteArray Hex(const char* hex) {
    return QByteArray::fromHex(QByteArray(hex).replace(' ', ""));
}

uint32_t Addr(const char* dotted) {
    uint32_t address = 0;
    // On a parse failure the test is marked failed but goes on with whatever the address then
    // holds.
    EXPECT_TRUE(tarnel::ParseDottedAddress(QString::fromLatin1(dotted), &address)) << dotted;
    return address;
}

tarnel::DeviceConfigImage SampleRecord() {
    tarnel::DeviceConfigImage h;
    h.ip = tarnel::ToNetworkField(Addr("10.0.0.7"));
    h.mask = tarnel::ToNetworkField(Addr("255.255.0.0"));
    h.gate = tarnel::ToNetworkField(Addr("10.0.0.1"));
    static constexpr int kRates[8] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
    for (int i = 0; i < 8; ++i) {
        h.localPort[size_t(i)] = 2000 + i;
        h.remotePort[size_t(i)] = 3000 + i;
        h.remoteIp[size_t(i)] =
            tarnel::ToNetworkField(tarnel::HostAddress(10, 1, 1, uint8_t(i + 1)));
        h.baudRate[size_t(i)] = kRates[i];
        // The settings vary by channel: index 3 gets 9600 baud, 8 data bits, parity 0 and 1 stop
        // bit.
        h.dataBits[size_t(i)] = i % 2 == 0 ? 7 : 8;
        h.parity[size_t(i)] = i % 3;
        h.stopBits[size_t(i)] = i % 2 == 0 ? 2 : 1;
    }
    h.reserved = {1, 2, 3, 4, 5, 6, 7, 8};
    h.mac = {0x50, 0x6B, 0x02, 0x0D, 0xA1, 0xF3};
    h.pad = {0xAA, 0xBB};
    h.mode = {0, 1, 0, 1, 0, 1, 0, 5};
    return h;
}

void PageFixture::SetUp() {
    cwd.emplace();
    boxes.emplace();
}

void PageFixture::TearDown() {
    DestroyPage();
    boxes.reset();
    cwd.reset();
}

PageInWindow MakePageInWindow(bool deferBelowFirstScreen) {
    PageInWindow made;
    made.window = std::make_unique<NotifyReceiver>();
    made.window->resize(1000, 900);
    made.page = new CPages;
    // Sizes and the deferral flag are set before Create(), so they are in place when it runs.
    made.page->m_pageHeight = 2200;
    made.page->m_viewHeight = 720;
    made.page->m_deferBelowFirstScreen = deferBelowFirstScreen;
    EXPECT_TRUE(made.page->Create(made.window.get()));
    made.page->setGeometry(0, 0, 1000, 720);
    made.window->show();
    return made;
}

void PageFixture::CreatePage() {
    PageInWindow made = MakePageInWindow();
    ASSERT_NE(made.page, nullptr);
    window = std::move(made.window);
    page = made.page;
}

void PageFixture::DestroyPage() {
    window.reset();  // deletes the page with it
    page = nullptr;
}

}  // namespace page_test
