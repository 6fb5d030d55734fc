// A page whose content is taller than its window and scrolls vertically by its own scroll
// bar, the wheel and Page Up / Page Down / Up / Down. Every control lives in ClientArea();
// scrolling moves all of them by the difference, so no control knows the offset.
#pragma once

#include <QDialog>
#include <QPointer>

class QScrollBar;

class CScrollPage : public QDialog {
    Q_OBJECT
  public:
    explicit CScrollPage(QWidget* parent = nullptr);
    ~CScrollPage() override;

    // Content height, and the visible height until ScrollSetup() turns it into the largest
    // scroll position. The main window sets both before the page is created.
    int m_pageHeight = 2200;
    int m_viewHeight = 500;

    // Parent of every template control.
    QWidget* ClientArea() const { return m_client; }

    // Scroll set-up: range 0..m_pageHeight, page m_viewHeight, position 0.
    void ScrollSetup();

    // Scroll codes of the scroll bar.
    enum : unsigned {
        SB_LINEUP = 0,
        SB_LINEDOWN = 1,
        SB_PAGEUP = 2,
        SB_PAGEDOWN = 3,
        SB_THUMBPOSITION = 4,
        SB_THUMBTRACK = 5,
        SB_TOP = 6,
        SB_BOTTOM = 7,
        SB_ENDSCROLL = 8,
    };
    struct ScrollInfo {
        int nMin = 0;
        int nMax = 0;
        int nPage = 0;
        int nPos = 0;
        int nTrackPos = 0;
    };
    ScrollInfo GetScrollInfo() const;

    void OnVScroll(unsigned code, int thumbPos);
    void OnMouseWheel(int delta);
    // Key handling of the page; never consumes the key (returns false).
    bool PreTranslateMessage(QEvent* event);
    void ScrollTo(int position);

    // Tells, inside an application event filter, the key event's delivery to the widget it
    // was addressed to from its trip up the parents and from a compound control handing it
    // back down. Show it every key press, release and shortcut check the filter sees.
    class KeyRoute {
      public:
        bool IsOriginalTarget(QObject* receiver, QEvent* event);

      private:
        const QEvent* m_event = nullptr;
        QPointer<QWidget> m_receiver;
        quint64 m_timestamp = 0;
        int m_key = 0;
    };

  protected:
    // Just before the controls move: the last moment to add any that would scroll into view.
    virtual void OnBeforeScroll() {}
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QWidget* m_client = nullptr;
    QScrollBar* m_scrollBar = nullptr;
    // Further private state is the implementer's.
    void ApplyPosition(int oldPos, int newPos);
    void OnScrollBarAction(int action);
    void SyncScrollBar();
    void LayOutParts();
    ScrollInfo m_si;
    KeyRoute m_keyRoute;
};
