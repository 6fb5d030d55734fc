// The project's own IP-address control: four fields of 0..255 separated by dots, exchanging a
// 32-bit host-order address (first octet in the most significant byte).
#pragma once

#include <array>
#include <cstdint>

#include <QWidget>

class QLineEdit;

class CIpAddressCtrl : public QWidget {
    Q_OBJECT
  public:
    explicit CIpAddressCtrl(QWidget* parent = nullptr);

    uint32_t GetAddress() const;          // host order; a blank field counts as 0
    void SetAddress(uint32_t hostOrder);  // never emits fieldChanged
    void ClearAddress();
    bool IsBlank() const;

  signals:
    void fieldChanged(int field, int value);  // the IPN_FIELDCHANGED notification; user edits only

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    int FieldIndex(QObject* object) const;
    void OnFieldEdited(int index);
    void FocusField(int index, bool selectAll, bool atEnd);

    std::array<QLineEdit*, 4> m_fields{};
    int m_current = 0;          // the field keys sent to the control go to
    int m_notifyingField = -1;  // the field whose fieldChanged is being emitted
    bool m_forwarding = false;
    bool m_keyFromField = false;  // the key now reaching the control came up from a field
};
