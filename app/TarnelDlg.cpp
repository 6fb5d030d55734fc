#include "TarnelDlg.h"

#include <QAction>
#include <QApplication>
#include <QFont>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRegion>
#include <QScreen>
#include <QWheelEvent>

#include "AppIcon.h"
#include "DialogTemplate.h"
#include "HeaderZones.h"
#include "model/Messages.h"

namespace {

constexpr int kPageWidth = 1000;
constexpr int kPageTop = 181;
constexpr int kPageContentHeight = 2200;
constexpr int kImageXAtPageLeft = 792;
constexpr int kHeaderBandBottom = 180;

QFont BannerFont() {
    QFont font;
    font.setFamilies({QStringLiteral("新宋体"), QStringLiteral("Noto Serif CJK SC"),
                      QStringLiteral("Noto Sans CJK SC")});
    font.setPixelSize(12);
    font.setWeight(QFont::Normal);
    return font;
}

}  // namespace

const char* const CTarnelDlg::kAboutMenuText = "关于 Tarnel(&A)...";

MainGeometry ComputeMainGeometry(QSize screen) {
    MainGeometry g;
    g.screenWidth = screen.width();
    g.screenHeight = screen.height();
    g.pageLeft = (g.screenWidth - kPageWidth) / 2;  // C++ division truncates toward zero
    g.headerOffsetX = kImageXAtPageLeft - g.pageLeft;
    g.pageRect = QRect(g.pageLeft, kPageTop, kPageWidth, g.screenHeight - kPageTop);
    g.viewHeight = g.screenHeight - 180;
    g.pageHeight = kPageContentHeight;
    return g;
}

QRect HeaderAreaOfScreen(const MainGeometry& g) {
    return QRect(g.headerOffsetX, 0, g.screenWidth, g.screenHeight);
}

std::vector<QRect> HeaderAreasShown(const MainGeometry& g) {
    const QRegion shown = QRegion(0, 0, g.screenWidth, g.screenHeight) - g.pageRect;
    std::vector<QRect> areas;
    for (const QRect& client : shown) {
        areas.push_back(client.translated(g.headerOffsetX, 0));
    }
    return areas;
}

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    const DialogTemplate& t = GetDialogTemplate(CTarnelDlg::IDD_ABOUTBOX);
    setWindowTitle(t.caption);
    setFont(DialogTemplateFont(t));
    setModal(true);
    setFixedSize(DluToPixelX(t.width), DluToPixelY(t.height));
    const QHash<int, QWidget*> controls = BuildDialogControls(t, this);
    if (auto* ok = qobject_cast<QPushButton*>(controls.value(1))) {
        ok->setDefault(true);
        connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    }
}

CTarnelDlg::CTarnelDlg(const QImage* headerImage, QSize screenSize)
    : QDialog(nullptr, Qt::Window | Qt::FramelessWindowHint), m_requestedScreen(screenSize) {
    m_ownHeader.SetWhole(headerImage);
    Construct();
}

CTarnelDlg::CTarnelDlg(CHeaderImage& header, QSize screenSize)
    : QDialog(nullptr, Qt::Window | Qt::FramelessWindowHint),
      m_pHeaderImage(&header),
      m_requestedScreen(screenSize) {
    Construct();
}

void CTarnelDlg::Construct() {
    m_hIcon = LoadAppIcon();
    m_bannerState = BANNER_NONE;
    m_strBanner.clear();
    m_bannerTimer.setObjectName(QStringLiteral("IDT_BANNER"));
    m_bannerTimer.setSingleShot(true);
    m_bannerTimer.setTimerType(Qt::PreciseTimer);
    m_bannerTimer.setInterval(kBannerMilliseconds);
    connect(&m_bannerTimer, &QTimer::timeout, this, [this] { OnTimer(IDT_BANNER); });
    // Every paint covers the whole client area.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    qApp->installEventFilter(this);
    OnInitDialog();
}

CTarnelDlg::~CTarnelDlg() {
    qApp->removeEventFilter(this);
    // Torn down without a close: the page still writes its history first.
    if (m_bPageCreated && !m_bPageDestroyed) {
        m_bPageDestroyed = true;
        m_page.OnDestroy();
    }
}

bool CTarnelDlg::OnInitDialog() {
    const DialogTemplate& t = GetDialogTemplate(IDD_MAIN_DIALOG);
    setFont(DialogTemplateFont(t));
    const QHash<int, QWidget*> controls = BuildDialogControls(t, this);
    if (auto* ok = qobject_cast<QPushButton*>(controls.value(1))) {
        connect(ok, &QPushButton::clicked, this, &CTarnelDlg::OnBnClickedOk);
    }
    if (auto* cancel = qobject_cast<QPushButton*>(controls.value(2))) {
        connect(cancel, &QPushButton::clicked, this, &CTarnelDlg::OnBnClickedCancel);
    }

    // A frameless window has no system menu of its own: this one opens on a right-click in
    // the header and on Alt+Space.
    m_sysMenu = new QMenu(this);
    connect(m_sysMenu->addAction(QStringLiteral("最小化(&N)")), &QAction::triggered, this,
            [this] { OnSysCommand(SC_MINIMIZE); });
    connect(m_sysMenu->addAction(QStringLiteral("关闭(&C)\tAlt+F4")), &QAction::triggered, this,
            [this] { OnSysCommand(SC_CLOSE); });
    const QString aboutText = QString::fromUtf8(kAboutMenuText);
    if (!aboutText.isEmpty()) {
        m_sysMenu->addSeparator();
        connect(m_sysMenu->addAction(aboutText), &QAction::triggered, this,
                [this] { OnSysCommand(IDM_ABOUTBOX); });
    }

    setWindowIcon(m_hIcon);

    QSize screen = m_requestedScreen;
    if (screen.isEmpty() && QGuiApplication::primaryScreen() != nullptr) {
        screen = QGuiApplication::primaryScreen()->geometry().size();
    }
    const MainGeometry g = ComputeMainGeometry(screen);
    m_screenWidth = g.screenWidth;
    m_screenHeight = g.screenHeight;

    // Maximised, and placed explicitly so that it covers the screen without a window manager.
    setWindowState(Qt::WindowMaximized);
    setGeometry(0, 0, m_screenWidth, m_screenHeight);

    m_page.m_viewHeight = g.viewHeight;
    m_pageLeft = g.pageLeft;
    m_headerOffsetX = g.headerOffsetX;
    m_page.m_pageHeight = g.pageHeight;
    m_page.m_deferBelowFirstScreen = true;

    if (!m_page.Create(this)) {
        // Nothing covers the page's column: it shows the header.
        m_pHeaderImage->Cover(HeaderAreaOfScreen(g));
        return true;
    }
    m_bPageCreated = true;
    m_page.setGeometry(g.pageRect);
    m_page.show();
    return true;
}

void CTarnelDlg::OnSysCommand(unsigned id) {
    if ((id & 0xFFF0u) == IDM_ABOUTBOX) {
        CAboutDlg about(this);
        about.exec();
    } else if ((id & 0xFFF0u) == SC_MINIMIZE) {
        showMinimized();
    } else if ((id & 0xFFF0u) == SC_CLOSE) {
        OnBnClickedCancel();
    }
}

void CTarnelDlg::ShowSystemMenu(QPoint globalPos) {
    m_sysMenu->popup(globalPos);
}

void CTarnelDlg::OnCancel() {
    // The page moves its controls into the model, writes users.dat and drops the connection
    // while its widgets still exist.
    if (m_bPageCreated && !m_bPageDestroyed) {
        m_bPageDestroyed = true;
        m_page.OnDestroy();
    }
    m_bannerTimer.stop();
    QDialog::reject();
}

void CTarnelDlg::reject() {
    OnCancel();
}

void CTarnelDlg::OnLButtonDown(QPoint point) {
    const int x = point.x() + m_headerOffsetX;
    const int y = point.y();
    for (const tarnel::HeaderZone& zone : tarnel::kHeaderZones) {
        if (!zone.Contains(x, y)) {
            continue;
        }
        switch (zone.action) {
            case tarnel::HeaderAction::Minimise:
                showMinimized();
                break;
            case tarnel::HeaderAction::ScrollToTop:
            case tarnel::HeaderAction::ScrollToPorts:
            case tarnel::HeaderAction::ScrollToAbout:
                if (m_bPageCreated) {
                    m_page.ScrollTo(zone.scrollTarget);
                }
                break;
            case tarnel::HeaderAction::Exit:
                OnCancel();
                break;
        }
    }
}

int CTarnelDlg::OnPageNotify(quintptr wParam, qintptr lParam) {
    m_bannerState = BANNER_SUCCESS;
    switch (wParam) {
        case tarnel::NOTIFY_LOCAL_PORT_CHANGED:
            m_strBanner = QStringLiteral("端口%1的本地端口已被修改").arg(lParam);
            break;
        case tarnel::NOTIFY_REMOTE_PORT_CHANGED:
            m_strBanner = QStringLiteral("端口%1的远端端口已被修改").arg(lParam);
            break;
        case tarnel::NOTIFY_REMOTE_IP_CHANGED:
            m_strBanner = QStringLiteral("端口%1的远端IP已被修改").arg(lParam);
            break;
        case tarnel::NOTIFY_SERIAL_CHANGED:
            m_strBanner = QStringLiteral("端口%1的串口配置已被修改").arg(lParam);
            break;
        default:  // no other kind is sent; the text stays as it was
            break;
    }
    update();
    // The five seconds always count from the latest report.
    m_bannerTimer.stop();
    m_bannerTimer.start(kBannerMilliseconds);
    return 0;
}

void CTarnelDlg::OnTimer(int id) {
    if (id == IDT_BANNER) {
        m_bannerTimer.stop();
        m_bannerState = BANNER_NONE;
        update();
    }
}

bool CTarnelDlg::PreTranslateMessage(QObject* receiver, QEvent* event) {
    Q_UNUSED(receiver);
    if (event->type() == QEvent::KeyPress) {
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            OnCancel();
        } else if (m_bPageCreated) {
            // The page's scrolling keys also work for keys addressed to this window.
            m_page.PreTranslateMessage(event);
        }
    }
    return false;
}

bool CTarnelDlg::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease &&
        type != QEvent::ShortcutOverride) {
        return false;
    }
    if (!m_keyRoute.IsOriginalTarget(watched, event)) {
        return false;
    }
    auto* widget = static_cast<QWidget*>(watched);
    if (widget != this && !isAncestorOf(widget)) {
        return false;
    }
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->modifiers() == Qt::AltModifier) {
        if (key->key() == Qt::Key_Space) {
            ShowSystemMenu(mapToGlobal(QPoint(0, 0)));
            return true;
        }
        if (key->key() == Qt::Key_F4) {
            // Without a window manager nobody else turns Alt+F4 into a close.
            close();
            return true;
        }
    }
    if (widget == this) {
        return PreTranslateMessage(watched, event);
    }
    return false;
}

bool CTarnelDlg::event(QEvent* e) {
    if (e->type() == static_cast<QEvent::Type>(tarnel::WM_PAGE_NOTIFY)) {
        const auto* message = static_cast<tarnel::CMessageEvent*>(e);
        OnPageNotify(message->wParam(), message->lParam());
        return true;
    }
    return QDialog::event(e);
}

void CTarnelDlg::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Escape:  // handled by PreTranslateMessage when it is addressed here
        case Qt::Key_Return:
        case Qt::Key_Enter:  // Enter never closes the main window
            event->accept();
            break;
        default:
            QDialog::keyPressEvent(event);
    }
}

void CTarnelDlg::mousePressEvent(QMouseEvent* event) {
    const QPoint point = event->position().toPoint();
    // The page is a child here, not a window of its own: a press outside it must activate the
    // main window as a click on the original's header does, so that Esc then reaches it. A
    // press the page passed up keeps the focus where it is.
    if (!m_bPageCreated || !m_page.geometry().contains(point)) {
        setFocus(Qt::MouseFocusReason);
    }
    if (event->button() == Qt::LeftButton) {
        OnLButtonDown(point);
    } else if (event->button() == Qt::RightButton && point.y() <= kHeaderBandBottom) {
        ShowSystemMenu(event->globalPosition().toPoint());
    }
    QDialog::mousePressEvent(event);
}

void CTarnelDlg::wheelEvent(QWheelEvent* event) {
    // A wheel message acts on the window under the pointer, not on the one it was sent to.
    // Re-sent events do not travel up by themselves, so offer it up the parents here.
    QWidget* target = childAt(event->position().toPoint());
    for (QWidget* w = target; w != nullptr && w != this; w = w->parentWidget()) {
        const QPointF global = event->globalPosition();
        QWheelEvent copy(w->mapFromGlobal(global), global, event->pixelDelta(), event->angleDelta(),
                         event->buttons(), event->modifiers(), event->phase(), event->inverted(),
                         event->source());
        QCoreApplication::sendEvent(w, &copy);
        if (copy.isAccepted()) {
            break;
        }
    }
    event->accept();
}

void CTarnelDlg::paintEvent(QPaintEvent* event) {
    Q_UNUSED(event);
    QPainter painter(this);
    DrawClientArea(painter);
}

QImage CTarnelDlg::RenderClientArea() {
    QImage buffer(qMax(1, m_screenWidth), qMax(1, m_screenHeight),
                  QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&buffer);
    DrawClientArea(painter);
    return buffer;
}

void CTarnelDlg::DrawClientArea(QPainter& target) {
    // Straight into the window's backing store: no second screen-sized buffer.
    const QRect screen(0, 0, m_screenWidth, m_screenHeight);
    QRegion uncovered(screen);
    for (const CHeaderImage::Part& part : m_pHeaderImage->Parts()) {
        // One to one: image x = client x + m_headerOffsetX, never scaled.
        const QPoint at = part.origin - QPoint(m_headerOffsetX, 0);
        target.drawImage(at, part.pixels);
        uncovered -= QRect(at, part.pixels.size());
    }
    // Black where the header image does not reach.
    for (const QRect& rect : uncovered) {
        target.fillRect(rect, Qt::black);
    }
    if (m_bannerState != BANNER_NONE) {
        DrawBanner(target);
    }
}

void CTarnelDlg::DrawBanner(QPainter& painter) {
    const int left = (m_screenWidth - 400) / 2;
    painter.fillRect(QRect(left, 7, 500, 28), QColor::fromRgba(0x14FFB9B4));
    painter.setFont(BannerFont());
    painter.setPen(QColor::fromRgba(0xFF70FF77));
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.drawText(QRectF(left, 7.0, 500.0, 28.0), Qt::AlignCenter | Qt::TextWordWrap,
                     m_strBanner);
}
