#include "DialogTemplate.h"

#include <future>
#include <map>
#include <mutex>

#include <QApplication>
#include <QColor>
#include <QComboBox>
#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QGroupBox>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextEdit>
#include <QWidget>

#include "ColorBtn.h"
#include "IpAddressCtrl.h"

// Q_INIT_RESOURCE declares an external function, so it has to be used outside any namespace; this
// wrapper stays at global scope for that reason.
static void InitTemplateResources() {
    Q_INIT_RESOURCE(templates);
}

namespace {

// Splits a line into words; "..." is one word (\" and \\ inside), '#' outside quotes ends it.
bool Tokenize(const QString& line, QStringList* words) {
    // The caller passes the same list for every line, so the words of the line before have to go
    // first.
    words->clear();
    int i = 0;
    const int n = line.size();
    while (i < n) {
        const QChar c = line[i];
        if (c.isSpace()) {
            ++i;
        } else if (c == u'#') {
            break;
        } else if (c == u'"') {
            QString word;
            ++i;
            bool closed = false;
            while (i < n) {
                const QChar d = line[i++];
                // The character after a backslash is taken as it stands, whatever it is: \" gives
                // a quote and \n gives the letter n, not a line break. A backslash that ends the
                // line leaves the quote open, so the line is refused.
                if (d == u'\\' && i < n) {
                    word += line[i++];
                } else if (d == u'"') {
                    closed = true;
                    break;
                } else {
                    word += d;
                }
            }
            if (!closed) {
                return false;
            }
            // An empty pair of quotes still adds a word. The rows are read by position, so a
            // control without text needs its "" to keep the numbers after it in place.
            words->append(word);
        } else {
            // An unquoted word runs up to the next white space, so a '#' or a quote in the middle
            // of it is an ordinary character: a#b is one word.
            const int start = i;
            while (i < n && !line[i].isSpace()) {
                ++i;
            }
            words->append(line.mid(start, i - start));
        }
    }
    return true;
}

// Names match exactly, including case. On an unknown name kind is left as it was.
bool ParseKind(const QString& word, ControlTemplate::Kind* kind) {
    static const std::map<QString, ControlTemplate::Kind> kinds = {
        {QStringLiteral("PushButton"), ControlTemplate::PushButton},
        {QStringLiteral("Edit"), ControlTemplate::Edit},
        {QStringLiteral("IpAddress"), ControlTemplate::IpAddress},
        {QStringLiteral("ComboBox"), ControlTemplate::ComboBox},
        {QStringLiteral("Label"), ControlTemplate::Label},
        {QStringLiteral("GroupBox"), ControlTemplate::GroupBox},
        {QStringLiteral("Bitmap"), ControlTemplate::Bitmap},
        {QStringLiteral("Log"), ControlTemplate::Log},
        {QStringLiteral("Icon"), ControlTemplate::Icon},
    };
    const auto it = kinds.find(word);
    if (it == kinds.end()) {
        return false;
    }
    *kind = it->second;
    return true;
}

// Takes decimal numbers, with a sign if there is one. On failure value becomes 0, so callers have
// to look at the result and not at the value.
bool ParseInt(const QString& word, int* value) {
    bool ok = false;
    *value = word.toInt(&ok);
    return ok;
}

// "-" or "-1": no id; "1172": fixed; "1172+2i", "1192+i": base plus stride times channel index.
bool ParseIdSpec(const QString& word, int* base, int* stride) {
    *stride = 0;
    if (word == u"-") {
        *base = -1;
        return true;
    }
    static const QRegularExpression re(QStringLiteral("^(-?\\d+)(?:\\+(\\d*)i)?$"));
    const QRegularExpressionMatch m = re.match(word);
    if (!m.hasMatch()) {
        return false;
    }
    *base = m.captured(1).toInt();
    // Group 1 is the base, so a match longer than it has a "+...i" part. "1172+2i" gives base 1172
    // and stride 2; "1192+i" leaves group 2 empty and gives stride 1; "1172" is all base and keeps
    // stride 0.
    if (m.capturedLength(0) > m.capturedLength(1)) {
        *stride = m.capturedLength(2) > 0 ? m.captured(2).toInt() : 1;
    }
    return true;
}

// One row of the pattern that a channels row repeats. Position and id stay relative here; the
// final values are worked out on a copy for each channel.
struct GroupMember {
    ControlTemplate control;  // x, y relative to the origin; id = base
    int idStride = 0;
};

// KIND ID "TEXT" X Y W H [FLAGS] into c; the id word is returned for the caller to read.
bool ParseControl(const QStringList& w, const std::map<QString, QStringList>& lists,
                  ControlTemplate* c, QString* idWord) {
    // The size test comes first because words 1 to 7 are read below without another check.
    if (w.size() < 8 || !ParseKind(w[1], &c->kind)) {
        return false;
    }
    *idWord = w[2];
    c->text = w[3];
    if (!ParseInt(w[4], &c->x) || !ParseInt(w[5], &c->y) || !ParseInt(w[6], &c->w) ||
        !ParseInt(w[7], &c->h)) {
        return false;
    }
    // Flags may come in any order. An unknown one fails the row, so a misspelt flag makes the
    // whole table malformed instead of being ignored.
    for (int k = 8; k < w.size(); ++k) {
        const QString& f = w[k];
        if (f == u"hidden") {
            c->hidden = true;
        } else if (f == u"default") {
            c->defaultButton = true;
        } else if (f == u"readonly") {
            c->readOnly = true;
        } else if (f == u"colour") {
            c->colourButton = true;
        } else if (f.startsWith(u"bitmap=")) {
            if (!ParseInt(f.mid(7), &c->bitmapId)) {
                return false;
            }
        } else if (f.startsWith(u"items=")) {
            // The list has to stand above the row that names it. Its items are copied, so a later
            // list row of the same name does not change controls already read.
            const auto it = lists.find(f.mid(6));
            if (it == lists.end()) {
                return false;
            }
            c->items = it->second;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

// Searching for -1 gives the first control without an id. The pointer leads into the controls
// vector and is good only while that vector is unchanged.
const ControlTemplate* DialogTemplate::Find(int controlId) const {
    for (const ControlTemplate& c : controls) {
        if (c.id == controlId) {
            return &c;
        }
    }
    return nullptr;
}

namespace {

DialogTemplate EmptyTemplate() {
    return DialogTemplate{0, 0, 0, QString(), QString(), 8, {}};
}

// One table read line by line: the lists, origins and channel group met so far are kept for
// the lines that refer to them.
class TemplateReader {
  public:
    // False on a line that is not one of the table's.
    bool ReadLine(const QStringList& w) {
        const QString& what = w[0];
        if (what == u"dialog") {
            return ReadDialog(w);
        }
        if (what == u"list" && w.size() >= 2) {
            m_lists[w[1]] = w.mid(2);
            return true;
        }
        if (what == u"origin" && w.size() == 4) {
            return ReadOrigin(w);
        }
        if (what == u"group" || what == u"control") {
            return ReadControl(w);
        }
        if (what == u"channels" && w.size() == 3) {
            return ReadChannels(w);
        }
        return false;
    }

    bool HaveDialog() const { return m_haveDialog; }
    const DialogTemplate& Template() const { return m_template; }

  private:
    // dialog ID W H font "FAMILY" SIZE [caption "TEXT"]
    bool ReadDialog(const QStringList& w) {
        DialogTemplate& t = m_template;
        if (w.size() < 7 || w[4] != u"font" || !ParseInt(w[1], &t.id) ||
            !ParseInt(w[2], &t.width) || !ParseInt(w[3], &t.height) ||
            !ParseInt(w[6], &t.fontPointSize)) {
            return false;
        }
        t.fontFamily = w[5];
        if (w.size() >= 9 && w[7] == u"caption") {
            t.caption = w[8];
        }
        m_haveDialog = true;
        return true;
    }

    // origin CHANNEL X Y
    bool ReadOrigin(const QStringList& w) {
        int channel = 0, x = 0, y = 0;
        if (!ParseInt(w[1], &channel) || !ParseInt(w[2], &x) || !ParseInt(w[3], &y)) {
            return false;
        }
        m_origins[channel] = QPoint(x, y);
        return true;
    }

    // A control of the dialog, or a member of the channel group (whose id may step).
    bool ReadControl(const QStringList& w) {
        ControlTemplate c{};
        QString idWord;
        int base = 0, stride = 0;
        if (!ParseControl(w, m_lists, &c, &idWord) || !ParseIdSpec(idWord, &base, &stride)) {
            return false;
        }
        c.id = base;
        if (w[0] == u"group") {
            m_group.push_back({c, stride});
            return true;
        }
        if (stride != 0) {
            return false;
        }
        m_template.controls.push_back(c);
        return true;
    }

    // channels FIRST LAST: the group once per channel, at that channel's origin.
    bool ReadChannels(const QStringList& w) {
        int first = 0, last = 0;
        if (!ParseInt(w[1], &first) || !ParseInt(w[2], &last) || m_group.empty()) {
            return false;
        }
        for (int channel = first; channel <= last; ++channel) {
            const auto it = m_origins.find(channel);
            if (it == m_origins.end()) {
                return false;
            }
            AddGroup(channel, it->second);
        }
        return true;
    }

    void AddGroup(int channel, QPoint origin) {
        const int index = channel - 1;
        for (const GroupMember& m : m_group) {
            ControlTemplate c = m.control;
            c.x += origin.x();
            c.y += origin.y();
            if (c.id >= 0) {
                c.id += m.idStride * index;
            }
            c.text.replace(QStringLiteral("{c}"), QString::number(channel));
            m_template.controls.push_back(c);
        }
    }

    DialogTemplate m_template = EmptyTemplate();
    std::map<QString, QStringList> m_lists;
    std::map<int, QPoint> m_origins;
    std::vector<GroupMember> m_group;
    bool m_haveDialog = false;
};

// Every line read, and a dialog line among them.
bool ReadTemplate(const QString& text, TemplateReader* reader) {
    QStringList w;
    for (const QString& line : text.split(u'\n')) {
        if (!Tokenize(line, &w)) {
            return false;
        }
        if (!w.isEmpty() && !reader->ReadLine(w)) {
            return false;
        }
    }
    return reader->HaveDialog();
}

}  // namespace

DialogTemplate ParseDialogTemplate(const QString& text, bool* ok) {
    TemplateReader reader;
    const bool good = ReadTemplate(text, &reader);
    if (ok) {
        *ok = good;
    }
    return good ? reader.Template() : EmptyTemplate();
}

const DialogTemplate& GetDialogTemplate(int id) {
    static std::once_flag once;
    static std::map<int, DialogTemplate> templates;
    static const DialogTemplate empty = EmptyTemplate();
    std::call_once(once, [] {
        InitTemplateResources();
        for (int number : {100, 129, 130}) {
            QFile file(QStringLiteral(":/templates/template%1.txt").arg(number));
            if (!file.open(QIODevice::ReadOnly)) {
                qWarning("dialog template %d is missing from the resources", number);
                continue;
            }
            bool ok = false;
            DialogTemplate t = ParseDialogTemplate(QString::fromUtf8(file.readAll()), &ok);
            if (!ok || t.id != number) {
                qWarning("dialog template %d is malformed", number);
                continue;
            }
            templates.emplace(number, std::move(t));
        }
    });
    const auto it = templates.find(id);
    return it == templates.end() ? empty : it->second;
}

QFont DialogTemplateFont(const DialogTemplate& t) {
    QFont font;
    font.setFamilies({t.fontFamily, QStringLiteral("Noto Sans CJK SC")});
    // QFont accepts only point sizes above 0, and the empty template or a table with size 0 must
    // still give a usable font.
    font.setPointSize(t.fontPointSize > 0 ? t.fontPointSize : 8);
    return font;
}

namespace {

QString BitmapPath(int bitmapId) {
    return QStringLiteral(":/BITMAP/%1").arg(bitmapId);
}

// The artwork writes PNG: named, no image plugin is loaded to ask what the file is.
constexpr const char* kBitmapFormat = "PNG";

// Bitmaps being decoded on a worker thread; touched on the UI thread only.
std::map<int, std::shared_future<QImage>>& PrefetchedBitmaps() {
    static std::map<int, std::shared_future<QImage>> bitmaps;
    return bitmaps;
}

// Takes the prefetched image if there is one, otherwise decodes on the spot. The result is null if
// the file is missing or unreadable, which BitmapPixmap turns into a plain image.
QPixmap LoadBitmap(int bitmapId) {
    auto& prefetched = PrefetchedBitmaps();
    const auto it = prefetched.find(bitmapId);
    if (it == prefetched.end()) {
        return QPixmap(BitmapPath(bitmapId), kBitmapFormat);
    }
    // Waits here if the worker is still decoding. The image is copied out before the erase,
    // because get() returns a reference into the entry's shared state.
    const QImage image = it->second.get();
    // Each prefetch serves one load; the next load of the same bitmap decodes it again from the
    // resources.
    prefetched.erase(it);
    return QPixmap::fromImage(image);
}

QPixmap BitmapPixmap(int bitmapId) {
    QPixmap pixmap = LoadBitmap(bitmapId);
    if (!pixmap.isNull()) {
        return pixmap;
    }
    // The artwork is not there: a plain image of the bitmap's size.
    QSize size(1, 1);
    QColor colour(Qt::lightGray);
    if (bitmapId == 147) {
        size = QSize(999, 298);
        colour = QColor(24, 84, 160);  // the blue band at the top
    } else if (bitmapId == 148) {
        size = QSize(1000, 180);
        colour = QColor(232, 240, 248);  // the light band at the bottom
    }
    pixmap = QPixmap(size);
    pixmap.fill(colour);
    return pixmap;
}

QPixmap IconPixmap(int iconId, QSize size) {
    for (const QString& path :
         {QStringLiteral(":/ICON/%1").arg(iconId), QStringLiteral(":/ICON/%1.png").arg(iconId)}) {
        QPixmap pixmap(path);
        if (!pixmap.isNull()) {
            // The shape is kept, so the result can be smaller than asked on one side: a 64 x 32
            // image scaled to 32 x 32 becomes 32 x 16.
            return pixmap.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        }
    }
    // Without artwork the application's own icon stands in; if that is missing too, the label
    // stays empty but keeps its place.
    const QIcon icon = QApplication::windowIcon();
    if (!icon.isNull()) {
        return icon.pixmap(size);
    }
    return QPixmap();
}

// The parent carries the template's font, so a control normally has it already; setting it
// again would lay every control out a second time.
void UseFont(QWidget* control, const QFont& font) {
    if (control->font() != font) {
        control->setFont(font);
    }
}

QWidget* CreatePushButton(const ControlTemplate& c, const QRect& rect, const QFont& font,
                          QWidget* parent) {
    QPushButton* button = c.colourButton ? new CColorBtn(parent) : new QPushButton(parent);
    button->setText(c.text);
    UseFont(button, font);
    // Only the template's default button may answer Enter.
    button->setAutoDefault(c.defaultButton);
    button->setDefault(c.defaultButton);
    button->setGeometry(rect);
    return button;
}

QWidget* CreateEdit(const ControlTemplate& c, const QRect& rect, const QFont& font,
                    QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    UseFont(edit, font);
    edit->setFrame(true);
    edit->setText(c.text);
    edit->setReadOnly(c.readOnly);
    edit->setGeometry(rect);
    return edit;
}

QWidget* CreateIpAddress(const QRect& rect, const QFont& font, QWidget* parent) {
    auto* ip = new CIpAddressCtrl(parent);
    UseFont(ip, font);
    ip->setGeometry(rect);
    return ip;
}

QWidget* CreateComboBox(const ControlTemplate& c, const QRect& rect, const QFont& font,
                        QWidget* parent) {
    auto* combo = new QComboBox(parent);
    UseFont(combo, font);
    combo->setEditable(false);
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->addItems(c.items);
    // The template height is the open list's; the closed box is as tall as it needs.
    combo->setGeometry(rect.x(), rect.y(), rect.width(), combo->sizeHint().height());
    return combo;
}

QWidget* CreateLabel(const ControlTemplate& c, const QRect& rect, const QFont& font,
                     QWidget* parent) {
    auto* label = new QLabel(c.text, parent);
    UseFont(label, font);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setTextFormat(Qt::PlainText);
    const QFontMetrics metrics(font);
    // Wrap only a text that does not fit on its line and has room for a second one.
    label->setWordWrap(metrics.horizontalAdvance(c.text) > rect.width() &&
                       rect.height() >= 2 * metrics.height());
    label->setGeometry(rect);
    return label;
}

QWidget* CreateGroupBox(const ControlTemplate& c, const QRect& rect, const QFont& font,
                        QWidget* parent) {
    auto* box = new QGroupBox(c.text, parent);
    UseFont(box, font);
    box->setAttribute(Qt::WA_TransparentForMouseEvents);
    box->setFocusPolicy(Qt::NoFocus);
    box->setGeometry(rect);
    return box;
}

QWidget* CreateBitmap(const ControlTemplate& c, const QRect& rect, QWidget* parent) {
    auto* label = new QLabel(parent);
    const QPixmap pixmap = BitmapPixmap(c.bitmapId);
    label->setPixmap(pixmap);
    // A bitmap static takes the size of its bitmap.
    label->setGeometry(QRect(rect.topLeft(), pixmap.size()));
    return label;
}

QWidget* CreateLog(const QRect& rect, const QFont& font, QWidget* parent) {
    auto* log = new QTextEdit(parent);
    UseFont(log, font);
    log->setReadOnly(true);
    log->setAcceptRichText(true);
    log->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    log->setGeometry(rect);
    return log;
}

QWidget* CreateIcon(const ControlTemplate& c, const QRect& rect, QWidget* parent) {
    auto* label = new QLabel(parent);
    const QSize size(32, 32);
    label->setPixmap(IconPixmap(c.bitmapId, size));
    label->setGeometry(QRect(rect.topLeft(), size));
    return label;
}

QWidget* CreateControl(const ControlTemplate& c, const QRect& rect, const QFont& font,
                       QWidget* parent) {
    switch (c.kind) {
        case ControlTemplate::PushButton:
            return CreatePushButton(c, rect, font, parent);
        case ControlTemplate::Edit:
            return CreateEdit(c, rect, font, parent);
        case ControlTemplate::IpAddress:
            return CreateIpAddress(rect, font, parent);
        case ControlTemplate::ComboBox:
            return CreateComboBox(c, rect, font, parent);
        case ControlTemplate::Label:
            return CreateLabel(c, rect, font, parent);
        case ControlTemplate::GroupBox:
            return CreateGroupBox(c, rect, font, parent);
        case ControlTemplate::Bitmap:
            return CreateBitmap(c, rect, parent);
        case ControlTemplate::Log:
            return CreateLog(rect, font, parent);
        case ControlTemplate::Icon:
            return CreateIcon(c, rect, parent);
    }
    return nullptr;
}

}  // namespace

// The builder lives only for this call. The widgets outlast it because parent owns them, and the
// id table is returned as a copy.
QHash<int, QWidget*> BuildDialogControls(const DialogTemplate& t, QWidget* parent) {
    DialogControls controls(t, parent);
    controls.BuildRest();
    return controls.ById();
}

namespace {

// Group boxes and bitmaps stay below the other controls.
bool IsBackdrop(const ControlTemplate& c) {
    return c.kind == ControlTemplate::GroupBox || c.kind == ControlTemplate::Bitmap;
}

}  // namespace

// Creates no controls yet. m_made gets one null slot per template entry, and the same index k
// serves both vectors from here on.
DialogControls::DialogControls(const DialogTemplate& t, QWidget* parent)
    : m_template(t),
      m_parent(parent),
      m_font(DialogTemplateFont(t)),
      m_made(t.controls.size(), nullptr),
      m_left(t.controls.size()) {
    // Once on the parent, inherited by every control as it is made.
    UseFont(parent, m_font);
}

void DialogControls::Build(const Filter& take, QPoint offset) {
    // Read before the loop, which counts m_left down. It also holds when earlier calls found
    // nothing to make.
    const bool first = m_left == m_made.size();
    std::vector<size_t> madeNow;
    for (size_t k = 0; k < m_made.size(); ++k) {
        const ControlTemplate& c = m_template.controls[k];
        // Entries already made are passed over before the filter is asked, so overlapping filters
        // in successive calls create nothing twice.
        if (m_made[k] != nullptr || !take(c)) {
            continue;
        }
        // Position and size are converted separately, each rounded down for values from 0 up: x =
        // 7 gives 42 / 4 = 10 pixels and y = 7 gives 91 / 8 = 11. The offset is in pixels and is
        // added afterwards.
        const QRect rect(DluToPixelX(c.x), DluToPixelY(c.y), DluToPixelX(c.w), DluToPixelY(c.h));
        QWidget* widget = CreateControl(c, rect.translated(offset), m_font, m_parent);
        if (widget == nullptr) {
            continue;
        }
        m_made[k] = widget;
        --m_left;
        madeNow.push_back(k);
        if (c.id >= 0) {
            widget->setObjectName(QStringLiteral("control%1").arg(c.id));
            // With a repeated id the control made first keeps the entry; the others exist with the
            // same object name and are reached through At().
            if (!m_byId.contains(c.id)) {
                m_byId.insert(c.id, widget);
            }
        }
        // A child added to a parent already on screen stays invisible until it is shown. Hiding it
        // explicitly also keeps it hidden when the parent is shown later.
        widget->setVisible(!c.hidden);
    }
    OrderTabChain();
    if (first) {
        // Made in template order: only the backdrops need moving, the first to the bottom.
        for (auto it = madeNow.rbegin(); it != madeNow.rend(); ++it) {
            // A new child starts on top of its siblings, and lower() sends it below all of them.
            // Going backwards, the template's first backdrop is lowered last and so ends at the
            // very bottom.
            if (IsBackdrop(m_template.controls[*it])) {
                m_made[*it]->lower();
            }
        }
    } else {
        OrderStacking(madeNow);
    }
}

void DialogControls::BuildRest(QPoint offset) {
    Build([](const ControlTemplate&) { return true; }, offset);
}

// Relinks the whole chain on every call. With entries 0 and 2 made it links 0 to 2; once entry 1
// exists, the next call links 0 to 1 and 1 to 2.
void DialogControls::OrderTabChain() const {
    // Template order; this also holds when parent had focusable children of its own before.
    QWidget* previous = nullptr;
    for (QWidget* widget : m_made) {
        // Labels and other controls that Tab does not reach are skipped without touching previous,
        // so the chain runs on across them.
        if (widget == nullptr || !(widget->focusPolicy() & Qt::TabFocus)) {
            continue;
        }
        if (previous != nullptr) {
            QWidget::setTabOrder(previous, widget);
        }
        previous = widget;
    }
}

void DialogControls::OrderStacking(const std::vector<size_t>& madeNow) const {
    // From the bottom: the backdrops, then the other controls, each in template order. The
    // controls made before are in that order already; each new one goes right under the
    // control that belongs above it, taken from the top down.
    std::vector<size_t> order;
    // For a template of edit 0, group box 1, label 2 and bitmap 3 the passes give 1, 3, 0, 2 from
    // the bottom up.
    for (const bool backdrops : {true, false}) {
        for (size_t k = 0; k < m_made.size(); ++k) {
            if (m_made[k] != nullptr && IsBackdrop(m_template.controls[k]) == backdrops) {
                order.push_back(k);
            }
        }
    }
    std::vector<bool> isNew(m_made.size(), false);
    for (const size_t k : madeNow) {
        isNew[k] = true;
    }
    // The index is unsigned, so it is tested before it is lowered, and the loop ends after entry
    // 0. Top down matters: the control above must already be in place when a new one goes under
    // it. If 3 and 0 are new in the order 1, 3, 0, 2, then 0 goes under 2 first and 3 under 0
    // after it.
    for (size_t i = order.size(); i-- > 0;) {
        if (!isNew[order[i]]) {
            continue;
        }
        if (i + 1 == order.size()) {
            // The topmost control has no neighbour above to go under.
            m_made[order[i]]->raise();
        } else {
            m_made[order[i]]->stackUnder(m_made[order[i + 1]]);
        }
    }
}

void PrefetchTemplateBitmaps(const std::vector<int>& bitmapIds) {
    // std::launch::async forces a real thread; the default policy may put the work off until get()
    // and so back onto the UI thread. The path is moved into the task by value, as the task can
    // outlive this turn of the loop. An id still pending is replaced, and dropping its old future
    // waits for that task to end.
    for (const int id : bitmapIds) {
        // QImage, unlike QPixmap, may be made on any thread.
        PrefetchedBitmaps()[id] = std::async(std::launch::async, [path = BitmapPath(id)] {
                                      // A failed decode gives a null image and no error here; it
                                      // shows up when the bitmap is loaded.
                                      return QImage(path, kBitmapFormat);
                                  }).share();
    }
}
