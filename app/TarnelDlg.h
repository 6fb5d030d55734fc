// The main window: covers the screen, paints the header image with its hot zones and the
// status banner, hosts the configuration page below the header and routes keys and the wheel.
#pragma once

#include <QDialog>
#include <QRect>
#include <QSize>
#include <QString>
#include <QTimer>

#include <vector>

#include "HeaderImage.h"
#include "Pages.h"

class QImage;
class QMenu;
class QAction;

// Where everything goes on a screen of the given size; computed once.
struct MainGeometry {
    int screenWidth = 0;
    int screenHeight = 0;
    int pageLeft = 0;       // (width - 1000) / 2, truncated toward zero
    int headerOffsetX = 0;  // image x painted at client x 0
    QRect pageRect;         // the page window
    int viewHeight = 0;     // visible height handed to the page
    int pageHeight = 0;     // content height handed to the page
};
MainGeometry ComputeMainGeometry(QSize screen);
// The header image's areas, in image pixels, that such a screen shows: the title band and the
// margins beside the page. The page covers the rest with its own background.
std::vector<QRect> HeaderAreasShown(const MainGeometry& g);
// All the header image that such a screen could show, the page's column included.
QRect HeaderAreaOfScreen(const MainGeometry& g);

// The About box, built from template 100.
class CAboutDlg : public QDialog {
    Q_OBJECT
  public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

class CTarnelDlg : public QDialog {
    Q_OBJECT
  public:
    enum : int { IDD_MAIN_DIALOG = 129, IDD_ABOUTBOX = 100, IDS_ABOUTBOX = 101 };
    enum : unsigned { IDM_ABOUTBOX = 0x0010, SC_MINIMIZE = 0xF020, SC_CLOSE = 0xF060 };
    enum : int { IDT_BANNER = 12, kBannerMilliseconds = 5000 };
    enum : int { BANNER_NONE = 0, BANNER_SUCCESS = 2 };
    static const char* const kAboutMenuText;  // string 101

    // headerImage: the whole header image, decoded already (may be null), read only.
    // screenSize: empty for the primary screen's size.
    explicit CTarnelDlg(const QImage* headerImage = nullptr, QSize screenSize = QSize());
    // header: the part of the header this screen shows, perhaps still being decoded; the first
    // paint waits for it. Not owned.
    explicit CTarnelDlg(CHeaderImage& header, QSize screenSize = QSize());
    ~CTarnelDlg() override;

    QIcon m_hIcon;
    CPages m_page;
    int m_screenWidth = 0;
    int m_screenHeight = 0;
    int m_pageLeft = 0;
    int m_headerOffsetX = 0;
    int m_bannerState = BANNER_NONE;
    QString m_strBanner;
    QTimer m_bannerTimer;  // IDT_BANNER

    bool OnInitDialog();
    void OnSysCommand(unsigned id);
    void OnBnClickedOk() {}
    void OnBnClickedCancel() { OnCancel(); }
    void OnCancel();
    void OnLButtonDown(QPoint point);
    int OnPageNotify(quintptr wParam, qintptr lParam);
    void OnTimer(int id);
    // Key-downs and wheel messages that reach the main window; false: not consumed.
    bool PreTranslateMessage(QObject* receiver, QEvent* event);

    // The whole client area as the screen shows it, painted straight onto target.
    void DrawClientArea(QPainter& target);
    QImage RenderClientArea();

    // Opens the system menu at a global position, without waiting for a choice.
    void ShowSystemMenu(QPoint globalPos);

  public slots:
    void reject() override;  // Esc, Alt+F4, the close button: all end in OnCancel
    void accept() override {}

  protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void Construct();
    void DrawBanner(QPainter& painter);

    CHeaderImage m_ownHeader;  // a whole image handed in decoded
    CHeaderImage* m_pHeaderImage = &m_ownHeader;
    QSize m_requestedScreen;
    QMenu* m_sysMenu = nullptr;
    CScrollPage::KeyRoute m_keyRoute;
    bool m_bPageCreated = false;
    bool m_bPageDestroyed = false;
};
