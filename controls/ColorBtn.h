// Owner-drawn gradient push button with three looks (normal, pressed, disabled) and three
// colour schemes. Until PreSubclassWindow() it paints as a plain push button.
#pragma once

#include <array>
#include <cstdint>

#include <QPushButton>
#include <QRgb>

class QImage;

struct ColorBtnScheme;

class CColorBtn : public QPushButton {
    Q_OBJECT
  public:
    explicit CColorBtn(QWidget* parent = nullptr);

    void SetBlueScheme();
    void SetGoldScheme();
    void SetGreenScheme();

    // Attaching to a template control: from here on the button paints itself.
    void PreSubclassWindow();

    enum class Look { Normal, Pressed, Disabled };
    // hotLight stands for the platform's hot-light item state.
    Look ChooseLook(bool disabled, bool hotLight) const;
    // Paints the face of a W x H item into an ARGB image of that size, exactly as on screen.
    QImage RenderFace(int width, int height, Look look) const;

    // Colours (COLORREF-style values are kept as QRgb with alpha 255).
    QRgb m_clrTextNormal = 0, m_clrTextPressed = 0, m_clrTextDisabled = 0;
    QRgb m_clrBorderNormal = 0, m_clrBorderPressed = 0, m_clrBorderDisabled = 0;
    std::array<uint16_t, 6> m_red{}, m_green{}, m_blue{};
    uint16_t m_alpha = 250;
    bool m_bPressed = false;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    void ApplyScheme(const ColorBtnScheme& scheme);

    bool m_bOwnerDraw = false;
};
