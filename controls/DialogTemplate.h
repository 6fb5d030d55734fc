// Dialog templates kept as data tables in the resources (":/templates/..."), and the builder
// that turns one into Qt widgets addressed by their numeric ids.
#pragma once

#include <functional>
#include <vector>

#include <QFont>
#include <QHash>
#include <QPoint>
#include <QString>
#include <QStringList>

class QWidget;

struct ControlTemplate {
    enum Kind { PushButton, Edit, IpAddress, ComboBox, Label, GroupBox, Bitmap, Log, Icon };
    Kind kind;
    int id;  // -1 for none
    QString text;
    int x, y, w, h;  // dialog units
    bool hidden = false, defaultButton = false, readOnly = false;
    bool colourButton = false;  // 1171, 1201..1239, 1272: created as CColorBtn
    int bitmapId = 0;           // Bitmap: ":/BITMAP/<id>"; Icon: the icon resource id
    QStringList items;
};

struct DialogTemplate {
    int id;
    int width, height;  // dialog units
    QString caption;
    QString fontFamily;
    int fontPointSize;
    std::vector<ControlTemplate> controls;  // template order = tab order

    // The first control with this id, or nullptr.
    const ControlTemplate* Find(int controlId) const;
};

// 100, 129, 130; parsed once from ":/templates/...". An unknown id gives an empty template
// (id 0, no controls).
const DialogTemplate& GetDialogTemplate(int id);

// Parses one table in the template format; for tests and tools. ok is false on a malformed
// table.
DialogTemplate ParseDialogTemplate(const QString& text, bool* ok = nullptr);

constexpr int DluToPixelX(int x) {
    return x * 6 / 4;
}
constexpr int DluToPixelY(int y) {
    return y * 13 / 8;
}

// Creates every control as a child of parent at its pixel place, in template order, with the
// tab order of the template; returns id -> widget (controls without id are still created).
QHash<int, QWidget*> BuildDialogControls(const DialogTemplate& t, QWidget* parent);

// The controls of one template made in parts, some now and the rest when first needed: once
// all are made, each has the place, tab order and stacking one BuildDialogControls gives.
// The template must outlive this object.
class DialogControls {
  public:
    using Filter = std::function<bool(const ControlTemplate&)>;

    DialogControls(const DialogTemplate& t, QWidget* parent);

    // Makes the controls the filter takes that are not made yet, moved by offset (a parent
    // whose children have been scrolled since), then orders the tab chain and the stacking of
    // every control made so far as the template does.
    void Build(const Filter& take, QPoint offset = QPoint());
    // Makes all that are left.
    void BuildRest(QPoint offset = QPoint());

    bool Complete() const { return m_left == 0; }
    // The control made of the template's entry k, or null while it is not made.
    QWidget* At(size_t k) const { return k < m_made.size() ? m_made[k] : nullptr; }
    // id -> control, of those made so far; the first control of an id.
    const QHash<int, QWidget*>& ById() const { return m_byId; }

  private:
    void OrderTabChain() const;
    void OrderStacking(const std::vector<size_t>& madeNow) const;

    const DialogTemplate& m_template;
    QWidget* m_parent;
    QFont m_font;
    std::vector<QWidget*> m_made;  // by template index; null until made
    size_t m_left;
    QHash<int, QWidget*> m_byId;
};

// The template font: the family by name with a CJK fallback, at the template's point size.
QFont DialogTemplateFont(const DialogTemplate& t);

// Starts decoding the given template bitmaps on a worker thread, so that a template built
// later on the UI thread finds them decoded. Optional: without it they decode when built.
void PrefetchTemplateBitmaps(const std::vector<int>& bitmapIds);
