// The Qt 6 Widgets backend: a QDialog per dialog template, one widget per control, laid out
// from dialog units with the base units of the template's font.

#include "platform/qt/qt_backend.h"

#include "platform/ui/backend.h"

#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QSettings>
#include <QTimer>
#include <QUrl>
#include <climits>
#include <map>
#include <memory>
#include <vector>

// One program icon in two forms: `icon` gathers all the sizes for the window icon, `big` is the
// one pixmap that DrawIcon and SetImage show. `big` stays null when the resource has no image of
// the SM_CXICON size.
struct HICON__
{
    QIcon icon;
    QPixmap big;
};

// What BeginPaint hands out. Both pointers are borrowed: the painter lives on the stack of the
// paint event being handled, so the handle must not be kept after it.
struct HDC__
{
    QPainter* painter;
    QWidget* widget;
};

namespace zorv::ui
{
namespace
{
// The arguments of a window system started without any. Constant-initialised: nothing here
// waits for dynamic initialisation.
constinit int g_argc = 1;
// These have static storage because QApplication keeps referring to argc and argv for as long as
// it exists; locals in Init would be gone too early.
constinit char g_arg0[] = "zorv-gui";
constinit char* g_argv[] = {g_arg0, nullptr};

QString ToQt(const CString& text)
{
    // The layer's texts break lines with CR LF.
    return QString::fromUtf8(text.c_str()).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

// The line breaks are not turned back: text that went in through ToQt with CR LF comes out with
// LF.
CString FromQt(const QString& text)
{
    return CString(text.toUtf8().toStdString());
}

/// The template's font, or the first of a few close sans-serif faces that is installed.
QFont TemplateFont(const DialogTemplate& tmpl)
{
    const QStringList installed = QFontDatabase::families();
    const QStringList wanted = {QString::fromUtf8(tmpl.fontName), QStringLiteral("Liberation Sans"),
                                QStringLiteral("Arial"), QStringLiteral("DejaVu Sans")};
    // If none of the wanted families is installed, the font keeps the application's default family
    // and only the size comes from the template.
    QFont font;
    for (const QString& family : wanted)
    {
        if (installed.contains(family))
        {
            font.setFamily(family);
            break;
        }
    }
    font.setPointSize(tmpl.pointSize);
    return font;
}

/// Dialog base units of `font`: the average width of the Latin letters (rounded the usual way)
/// and the line height.
QSize BaseUnits(const QFont& font)
{
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // The string has 52 letters, so dividing by 26 gives twice the average, and (n + 1) / 2 then
    // rounds halves up. A width of 390 gives 15, then 16 / 2 = 8 for an average of 7.5; a width of
    // 364 gives 14, then 15 / 2 = 7.
    return QSize((width / 26 + 1) / 2, metrics.height());
}

// Converts dialog units, where `perBase` units make one base unit (4 across, 8 down), rounding to
// the nearest pixel. With a base width of 7, 50 units across give (350 + 2) / 4 = 88, for an exact
// 87.5.
int ToPixels(int units, int base, int perBase)
{
    return (units * base + perBase / 2) / perBase;
}

class DialogWidget;

/// A control: the widget and what its kind can do.
class QtControl : public NativeWindow
{
public:
    explicit QtControl(QWidget* widget) : m_widget(widget) {}

    QWidget* Widget() const { return m_widget; }

    void SetText(const CString& text) override
    {
        m_text = text;
        const QString qtText = ToQt(text);
        if (auto* label = qobject_cast<QLabel*>(m_widget.data()))
            label->setText(qtText);
        else if (auto* edit = qobject_cast<QLineEdit*>(m_widget.data()))
            edit->setText(qtText);
        else if (auto* button = qobject_cast<QAbstractButton*>(m_widget.data()))
            button->setText(qtText);
    }

    CString GetText() const override
    {
        // A label shows line breaks its own way; hand back the text as it was set.
        if (qobject_cast<QLabel*>(m_widget.data()))
            return m_text;
        // An edit box is read from the widget, not from m_text, because the user may have typed
        // since the last SetText.
        if (auto* edit = qobject_cast<QLineEdit*>(m_widget.data()))
            return FromQt(edit->text());
        if (auto* button = qobject_cast<QAbstractButton*>(m_widget.data()))
            return FromQt(button->text());
        return CString();
    }

    void Enable(bool enable) override
    {
        if (m_widget)
            m_widget->setEnabled(enable);
    }
    bool IsEnabled() const override { return m_widget && m_widget->isEnabled(); }
    void Show(bool show) override
    {
        if (m_widget)
            m_widget->setVisible(show);
    }
    // Asks for the control's own hidden flag, not whether it is on screen: a control still counts
    // as visible before the dialog is first shown and while the client widget is hidden in a
    // minimized window.
    bool IsVisible() const override { return m_widget && !m_widget->isHidden(); }
    RECT ClientRect() const override
    {
        RECT rect;
        if (m_widget)
        {
            rect.right = m_widget->width();
            rect.bottom = m_widget->height();
        }
        return rect;
    }

    int GetCheck() const override
    {
        auto* box = qobject_cast<QCheckBox*>(m_widget.data());
        return box && box->isChecked() ? BST_CHECKED : BST_UNCHECKED;
    }

    /// Qt's bar takes int: a range beyond it is scaled down by a power of two.
    void SetProgressRange(DWORD low, DWORD high) override
    {
        auto* bar = qobject_cast<QProgressBar*>(m_widget.data());
        if (!bar)
            return;
        // Starts from zero each time, so a small range set after a large one is not scaled by the
        // old shift.
        m_shift = 0;
        // A high end of 3,000,000,000 is above INT_MAX, so the shift becomes 1 and the bar runs to
        // 1,500,000,000. The low end is shifted by the same amount, which keeps the proportions.
        while ((high >> m_shift) > static_cast<DWORD>(INT_MAX))
            ++m_shift;
        bar->setRange(static_cast<int>(low >> m_shift), static_cast<int>(high >> m_shift));
    }

    void SetProgressPos(DWORD pos) override
    {
        // Uses the shift worked out by SetProgressRange, so the range has to be set before the
        // position. In a range up to 3,000,000,000 the position 1,500,000,000 is shown as
        // 750,000,000, still half way.
        if (auto* bar = qobject_cast<QProgressBar*>(m_widget.data()))
            bar->setValue(static_cast<int>(pos >> m_shift));
    }

    void SetImage(HICON icon) override
    {
        if (auto* label = qobject_cast<QLabel*>(m_widget.data()); label && icon)
            label->setPixmap(icon->big);
    }

private:
    // QPointer turns null when Qt deletes the widget, which belongs to the dialog and not to this
    // object. The casts then give nullptr, so a control that outlives its dialog does nothing and
    // answers with defaults.
    QPointer<QWidget> m_widget;
    CString m_text;
    int m_shift = 0;
};

/// The local files among what is dragged, as UTF-8 paths.
std::vector<CString> LocalFiles(const QMimeData* data)
{
    std::vector<CString> files;
    if (data)
        for (const QUrl& url : data->urls())
            if (url.isLocalFile())
                files.emplace_back(url.toLocalFile().toUtf8().constData());
    return files;
}

// The real window of a dialog. It turns Qt events into window messages for `m_hWnd` through
// Deliver and leaves the decisions to the program: Escape, Enter or the close box do not close it
// by themselves. Only QtDialog::EndModal ends the modal loop from here, through done().
class DialogWidget : public QDialog
{
public:
    DialogWidget(HWND hWnd, DWORD style) : m_hWnd(hWnd), m_client(new QWidget(this))
    {
        // CustomizeWindowHint switches off Qt's default title bar buttons, so the window gets just
        // those the template's style asks for below.
        Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
        if (style & WS_SYSMENU)
            flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
        if (style & WS_MINIMIZEBOX)
            flags |= Qt::WindowMinimizeButtonHint;
        setWindowFlags(flags);
    }

    HWND Handle() const { return m_hWnd; }
    /// The controls' parent: it covers the client area and hides while the window is minimized,
    /// when only the window's own painting (its icon) shows.
    QWidget* Client() const { return m_client; }
    QPainter* Painter() const { return m_painter; }

    // The focused control receives a key before the dialog does and may use it up; the event
    // filter sees the key first.
    void Watch(QWidget* control) { control->installEventFilter(this); }

    bool StartTimer(UINT_PTR id, UINT elapse)
    {
        // Starting an id that is already running replaces its timer. Without this, two Qt timers
        // would report the same id and StopTimer would stop just one of them.
        StopTimer(id);
        // Precise: a coarse timer may fire up to 5% late, and a 1 ms job timer is all there is.
        const int qtId = startTimer(static_cast<int>(elapse), Qt::PreciseTimer);
        if (qtId == 0)
            return false;
        // Keyed by Qt's timer id, since that is what timerEvent is given; StopTimer has to search
        // by value for the program's id.
        m_timers[qtId] = id;
        return true;
    }

    void StopTimer(UINT_PTR id)
    {
        for (auto it = m_timers.begin(); it != m_timers.end(); ++it)
        {
            if (it->second == id)
            {
                killTimer(it->first);
                m_timers.erase(it);
                // The erased iterator must not be advanced, and StartTimer keeps at most one entry
                // for an id, so the search ends here.
                return;
            }
        }
    }

    void StopAllTimers()
    {
        for (const auto& [qtId, id] : m_timers)
            killTimer(qtId);
        m_timers.clear();
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QPainter painter(this);
        // BeginPaint finds the painter through this pointer, which is set only while WM_PAINT is
        // being delivered. It is cleared before the local painter goes, so a BeginPaint outside a
        // paint event gets nullptr.
        m_painter = &painter;
        Deliver(m_hWnd, WM_PAINT, 0, 0);
        m_painter = nullptr;
        QDialog::paintEvent(event);
    }

    void resizeEvent(QResizeEvent* event) override
    {
        // No layout manages the client widget, so it is stretched over the dialog by hand; the
        // controls keep their fixed places inside it.
        m_client->setGeometry(rect());
        QDialog::resizeEvent(event);
    }

    void changeEvent(QEvent* event) override
    {
        if (event->type() == QEvent::WindowStateChange)
            m_client->setVisible(!isMinimized());
        QDialog::changeEvent(event);
    }

    void dragEnterEvent(QDragEnterEvent* event) override
    {
        // One local file is enough to accept the drag. Other items, such as web links, are left
        // out again by LocalFiles when the drop comes.
        if (LocalFiles(event->mimeData()).empty())
            event->ignore();
        else
            event->acceptProposedAction();
    }

    void dropEvent(QDropEvent* event) override
    {
        // The list lives on this stack frame and the message carries only its address, so a
        // handler must copy the paths it wants to keep before it returns.
        HDROP__ drop{LocalFiles(event->mimeData())};
        if (drop.files.empty())
            return;
        event->acceptProposedAction();
        Deliver(m_hWnd, WM_DROPFILES, reinterpret_cast<WPARAM>(&drop), 0);
    }

    void closeEvent(QCloseEvent* event) override
    {
        // The close box is a system command; the program decides what it does.
        event->ignore();
        Deliver(m_hWnd, WM_SYSCOMMAND, SC_CLOSE, 0);
    }

    void keyPressEvent(QKeyEvent* event) override
    {
        if (HandleKey(event))
            return;
        // Passes unhandled keys to QWidget and skips QDialog, whose own handler would reject the
        // dialog on Escape and click the default button on Enter.
        QWidget::keyPressEvent(event);
    }

    void contextMenuEvent(QContextMenuEvent* event) override
    {
        const bool atMouse = event->reason() == QContextMenuEvent::Mouse;
        OfferSystemMenu(m_hWnd, atMouse, event->globalPos().x(), event->globalPos().y());
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Shift+F10 and the Menu key open the system menu from any control.
        if (event->type() == QEvent::KeyPress && IsMenuKey(static_cast<QKeyEvent*>(event)))
        {
            OfferSystemMenu(m_hWnd, false, 0, 0);
            return true;
        }
        return QDialog::eventFilter(watched, event);
    }

    void timerEvent(QTimerEvent* event) override
    {
        // Only ids started through StartTimer are in the map; a tick of another timer, or of one
        // already stopped, is dropped.
        const auto found = m_timers.find(event->timerId());
        if (found != m_timers.end())
            Deliver(m_hWnd, WM_TIMER, found->second, 0);
    }

private:
    static bool IsMenuKey(const QKeyEvent* event)
    {
        return event->key() == Qt::Key_Menu ||
               (event->key() == Qt::Key_F10 && (event->modifiers() & Qt::ShiftModifier));
    }

    bool HandleKey(QKeyEvent* event)
    {
        if (IsMenuKey(event))
        {
            OfferSystemMenu(m_hWnd, false, 0, 0);
            return true;
        }
        switch (event->key())
        {
        case Qt::Key_Escape:
            Deliver(m_hWnd, WM_COMMAND, IDCANCEL, 0);
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
        {
            // A focused push button takes Enter; otherwise the default button, else OK.
            if (auto* button = qobject_cast<QPushButton*>(focusWidget()))
            {
                button->click();
                return true;
            }
            // findChildren searches all levels, which is needed because the buttons are children
            // of the client widget and not of the dialog itself.
            for (auto* button : findChildren<QPushButton*>())
            {
                if (button->isDefault())
                {
                    if (button->isEnabled() && button->isVisible())
                        button->click();
                    // A default button that is disabled or hidden still uses up the key; IDOK is
                    // sent only when no push button is marked as default.
                    return true;
                }
            }
            Deliver(m_hWnd, WM_COMMAND, IDOK, 0);
            return true;
        }
        case Qt::Key_F1:
            Deliver(m_hWnd, WM_COMMAND, ID_HELP, 0);
            return true;
        default:
            return false;
        }
    }

    HWND m_hWnd;
    QWidget* m_client;
    QPainter* m_painter = nullptr;
    std::map<int, UINT_PTR> m_timers;
};

// Ties one dialog of the layer to its DialogWidget. It owns the window, while the control widgets
// belong to their Qt parent; the QtControl objects handed out by TakeControl only refer to them.
// The constructor builds everything from the template, and RunModal and EndModal then share
// `m_ended`, `m_inLoop` and `m_result` to carry the answer out of the loop.
class QtDialog : public NativeDialog
{
public:
    QtDialog(HWND hWnd, const DialogTemplate& tmpl) : m_widget(new DialogWidget(hWnd, tmpl.style))
    {
        const QFont font = TemplateFont(tmpl);
        m_widget->setFont(font);
        m_widget->setWindowTitle(QString::fromUtf8(tmpl.caption));
        // The base units come from the same font the widget was just given, so the layout fits the
        // text that will be drawn in it.
        const QSize base = BaseUnits(font);
        auto x = [&](int units) { return ToPixels(units, base.width(), 4); };
        auto y = [&](int units) { return ToPixels(units, base.height(), 8); };
        m_widget->setFixedSize(x(tmpl.cx), y(tmpl.cy));

        QWidget* previousTabStop = nullptr;
        for (const ControlTemplate& control : tmpl.controls)
        {
            QWidget* widget = CreateControl(hWnd, control);
            widget->setGeometry(x(control.x), y(control.y), x(control.cx), y(control.cy));
            // The low four bits of the style mean different things for each class: SS_ICON and
            // BS_AUTOCHECKBOX have the same value, hence the test of the class name. An icon takes
            // the system icon size and ignores the template's extents.
            if ((control.style & 0x0F) == SS_ICON &&
                std::string_view(control.className) == "Static")
                widget->resize(StandardMetric(SM_CXICON), StandardMetric(SM_CYICON));
            // Has to come after the geometry is set, because it compares the text's width with the
            // widget's current one.
            FitOneLine(widget, y(control.cy), base.height());
            widget->setVisible(control.style & WS_VISIBLE);
            widget->setEnabled(!(control.style & WS_DISABLED));
            if (control.style & WS_TABSTOP)
            {
                widget->setFocusPolicy(Qt::StrongFocus);
                // Chains each tab stop to the one before it, so Tab follows the template's order
                // and passes over the controls in between.
                if (previousTabStop)
                    QWidget::setTabOrder(previousTabStop, widget);
                previousTabStop = widget;
            }
            else
            {
                // Without WS_TABSTOP a control takes the focus neither by Tab nor by a click.
                // RunModal tests for StrongFocus to find its first control.
                widget->setFocusPolicy(Qt::NoFocus);
            }
            m_widget->Watch(widget);
            // Every control is stored, tab stop or not, so that the position here equals the
            // template index TakeControl is called with.
            m_controls.push_back(widget);
        }
    }

    ~QtDialog() override
    {
        m_widget->StopAllTimers();
        // Deleting the window also deletes the client widget and the controls below it, and the
        // QPointers in the QtControl objects become null.
        delete m_widget;
    }

    DialogWidget* Widget() const { return m_widget; }

    void AcceptFiles(bool accept) override { m_widget->setAcceptDrops(accept); }

    std::unique_ptr<NativeWindow> TakeControl(int index) override
    {
        // at() throws for an index outside the template; a negative one becomes a huge size_t and
        // is caught the same way.
        QWidget* widget = m_controls.at(static_cast<size_t>(index));
        auto control = std::make_unique<QtControl>(widget);
        // GetText answers for a label from the stored copy, so that copy is filled from the
        // template here; otherwise it would be empty until the first SetText. Icon labels have no
        // text to copy.
        if (auto* label = qobject_cast<QLabel*>(widget); label && !m_iconStatics.contains(label))
            control->SetText(FromQt(label->text()));
        return control;
    }

    int RunModal(const std::function<void()>& whenRunning) override
    {
        // EndModal may have been called before the loop starts; the stored result is then returned
        // and the dialog is never run.
        if (m_ended)
            return m_result;
        // Like a dialog manager: the focus starts at the first control that can take it.
        for (QWidget* control : m_controls)
        {
            // Tests isHidden and not isVisible: the dialog may not be on screen yet, and then no
            // control in it would count as visible.
            if (control->focusPolicy() == Qt::StrongFocus && control->isEnabled() &&
                !control->isHidden())
            {
                control->setFocus(Qt::TabFocusReason);
                break;
            }
        }
        // A zero timer fires once exec() is processing events, so the callback runs with the modal
        // loop already active. Naming the widget as context cancels the call if the widget is
        // deleted first.
        QTimer::singleShot(0, m_widget, whenRunning);
        m_inLoop = true;
        qt::ModalLoopEntered();
        m_widget->exec();
        qt::ModalLoopLeft();
        m_inLoop = false;
        // exec() can also return without EndModal, for instance when the application quits; the
        // answer is then -1.
        return m_ended ? m_result : -1;
    }

    void EndModal(int result) override
    {
        // The result is stored before done() makes exec() return, as RunModal reads it right
        // after. Outside the loop there is nothing to leave, and the stored result waits for
        // RunModal.
        m_ended = true;
        m_result = result;
        if (m_inLoop)
            m_widget->done(result);
    }

    bool StartTimer(UINT_PTR id, UINT elapse) override { return m_widget->StartTimer(id, elapse); }
    void StopTimer(UINT_PTR id) override { m_widget->StopTimer(id); }

    void SetText(const CString& text) override { m_widget->setWindowTitle(ToQt(text)); }
    CString GetText() const override { return FromQt(m_widget->windowTitle()); }
    void Enable(bool enable) override { m_widget->setEnabled(enable); }
    bool IsEnabled() const override { return m_widget->isEnabled(); }
    void Show(bool show) override { m_widget->setVisible(show); }
    bool IsVisible() const override { return m_widget->isVisible(); }
    bool IsMinimized() const override { return m_widget->isMinimized(); }
    RECT ClientRect() const override
    {
        RECT rect;
        rect.right = m_widget->width();
        rect.bottom = m_widget->height();
        return rect;
    }

    void SetIcon(bool big, HICON icon) override
    {
        // Qt has one window icon with all its sizes; either slot sets it.
        (big ? m_bigIcon : m_smallIcon) = icon;
        // The big icon wins when both are set. Clearing it falls back to the small one, and
        // clearing both gives the window an empty QIcon.
        HICON shown = m_bigIcon ? m_bigIcon : m_smallIcon;
        m_widget->setWindowIcon(shown ? shown->icon : QIcon());
    }

    void Minimize() override { m_widget->showMinimized(); }
    void Restore() override { m_widget->showNormal(); }

    void EraseIconBackground(HDC hDC) override
    {
        if (hDC->painter)
            hDC->painter->fillRect(m_widget->rect(), m_widget->palette().window());
    }

private:
    /// The fallback font runs wider than the template's: a one-line label or check box grows
    /// to its text rather than wrapping or cutting it.
    static void FitOneLine(QWidget* widget, int height, int lineHeight)
    {
        // A template height below two lines means a one-line label. With a line height of 15, 8
        // units give 15 pixels and count as one line; 16 units give 30, which is not below 30, so
        // that label keeps wrapping.
        const bool label = qobject_cast<QLabel*>(widget) && height < 2 * lineHeight;
        // Wrapping goes off before sizeHint is asked, since a wrapping label would suggest a
        // narrower, taller shape than its single line needs.
        if (label)
            static_cast<QLabel*>(widget)->setWordWrap(false);
        if ((label || qobject_cast<QCheckBox*>(widget)) &&
            widget->sizeHint().width() > widget->width())
            widget->resize(widget->sizeHint().width(), widget->height());
    }

    // Chooses the widget by the template's class name; a class that is not a button, edit box or
    // progress bar becomes a label. The widgets are children of the client widget, which owns
    // them.
    QWidget* CreateControl(HWND hWnd, const ControlTemplate& control)
    {
        const std::string_view className = control.className;
        const QString text = ToQt(CString(control.text ? control.text : ""));
        const DWORD kind = control.style & 0x0F;
        const int id = control.id;
        if (className == "Button")
        {
            QAbstractButton* button = nullptr;
            if (kind == BS_AUTOCHECKBOX)
            {
                button = new QCheckBox(text, m_widget->Client());
            }
            else
            {
                auto* push = new QPushButton(text, m_widget->Client());
                // The template's default push button is drawn as one; Enter is handled above.
                push->setAutoDefault(false);
                // With auto-default on, Qt would move the default mark to the push button that has
                // the focus; HandleKey's search relies on the mark staying where the template put
                // it.
                push->setDefault(kind == BS_DEFPUSHBUTTON);
                button = push;
            }
            // The clicked signal also comes from the click() calls in HandleKey, so mouse and
            // Enter take the same path. A check box has already changed its state when the signal
            // is sent, so the handler's GetCheck sees the new one.
            QObject::connect(button, &QAbstractButton::clicked, m_widget,
                             [hWnd, id] {
                                 Deliver(hWnd, WM_COMMAND,
                                         static_cast<WPARAM>(id) | (WPARAM{BN_CLICKED} << 16), 0);
                             });
            return button;
        }
        if (className == "Edit")
        {
            auto* edit = new QLineEdit(text, m_widget->Client());
            edit->setReadOnly(control.style & ES_READONLY);
            edit->setFrame(control.style & WS_BORDER);
            return edit;
        }
        if (className == "msctls_progress32")
        {
            auto* bar = new QProgressBar(m_widget->Client());
            bar->setTextVisible(false);
            bar->setRange(0, 100);
            bar->setValue(0);
            return bar;
        }
        auto* label = new QLabel(m_widget->Client());
        if (kind == SS_ICON)
        {
            // The layer hands the icon over (SetImage).
            m_iconStatics.insert(label);
            return label;
        }
        label->setText(text);
        // Plain text keeps angle brackets as they are; left to itself, QLabel would guess from the
        // content and might read them as markup.
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setAlignment((kind == SS_CENTER ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignTop);
        return label;
    }

    DialogWidget* m_widget;
    std::vector<QWidget*> m_controls;
    QSet<QLabel*> m_iconStatics;
    // Neither icon is owned here: both handles point into the backend's list, which frees them in
    // Term.
    HICON m_bigIcon = nullptr;
    HICON m_smallIcon = nullptr;
    bool m_ended = false;
    bool m_inLoop = false;
    int m_result = -1;
};

QWidget* OwnerWidget(HWND owner)
{
    return qt::WidgetOf(owner);
}

// The backend the layer talks to: it creates the application object, the dialogs and the icons,
// and runs Qt's own boxes and menus. Init has to come before the calls that make widgets or
// pixmaps, and Term ends the life of each icon handle given out.
class QtWindowSystem final : public Backend
{
public:
    void Init(int& argc, char** argv) override
    {
        // An application object that already exists is used as it is. `m_application` then stays
        // empty, so Term does not destroy what this backend did not make.
        if (QApplication::instance())
            return;
        if (argc <= 0 || !argv)
            m_application = std::make_unique<QApplication>(g_argc, g_argv);
        else
            m_application = std::make_unique<QApplication>(argc, argv);
        // The program keeps no settings, but Qt's file dialog saves its history and view in the
        // user's configuration folder when it closes: send those writes where no file can be
        // made.
        for (const auto format : {QSettings::NativeFormat, QSettings::IniFormat})
            QSettings::setPath(format, QSettings::UserScope, QStringLiteral("/dev/null"));
    }

    void Term() override
    {
        // The icons hold pixmaps, which must be gone before the application object is; hence this
        // order.
        m_icons.clear();
        m_application.reset();
    }

    int RunMessageLoop() override { return QApplication::exec(); }
    void WatchSessionEnd() override { qt::WatchSessionEnd(); }

    std::unique_ptr<NativeDialog> CreateDialogWindow(HWND hWnd, const DialogTemplate& tmpl) override
    {
        return std::make_unique<QtDialog>(hWnd, tmpl);
    }

    int ShowMessageBox(HWND owner, const MessageBoxRequest& request) override
    {
        const bool yesNo = request.buttons == BoxButtons::YesNo;
        QMessageBox box(yesNo ? QMessageBox::Question : QMessageBox::NoIcon, ToQt(request.caption),
                        ToQt(request.text),
                        yesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok,
                        OwnerWidget(owner));
        box.setDefaultButton(request.defaultButton == IDYES  ? QMessageBox::Yes
                             : request.defaultButton == IDNO ? QMessageBox::No
                                                             : QMessageBox::Ok);
        // Escape and the close box answer No, the answer that changes nothing.
        if (yesNo)
            box.setEscapeButton(QMessageBox::No);
        // Closing the box without a button falls into the default case, which answers No for a
        // yes/no question and OK otherwise.
        switch (box.exec())
        {
        case QMessageBox::Yes:
            return IDYES;
        case QMessageBox::No:
            return IDNO;
        default:
            return yesNo ? IDNO : IDOK;
        }
    }

    std::optional<CString> ShowOpenFileDialog(
        HWND owner, const CString& title,
        const std::vector<CFileDialog::Filter>& filterList) override
    {
        QStringList filters;
        for (const CFileDialog::Filter& filter : filterList)
        {
            QStringList globs;
            for (const CString& pattern : filter.patterns)
                globs << ToQt(pattern);
            // Builds Qt's filter form: the name "Images" with the patterns *.png and *.jpg becomes
            // "Images (*.png *.jpg)", and the entries are then joined with ";;".
            filters << ToQt(filter.name) + QStringLiteral(" (") + globs.join(' ') +
                           QStringLiteral(")");
        }
        const QString path = QFileDialog::getOpenFileName(
            OwnerWidget(owner), ToQt(title), QString(), filters.join(QStringLiteral(";;")));
        if (path.isEmpty())
            return std::nullopt;
        return FromQt(path);
    }

    UINT TrackPopupMenu(HWND owner, const HMENU__& menu, bool atMouse, int x, int y) override
    {
        QWidget* widget = OwnerWidget(owner);
        QMenu popup(widget);
        for (const MenuItemData& item : menu.items)
        {
            if (item.flags & MF_SEPARATOR)
            {
                popup.addSeparator();
                continue;
            }
            const QString text = ToQt(item.text);
            // A menu text may carry its shortcut after a tab: "Close\tAlt+F4" shows "Close" with
            // Alt+F4 as the shortcut. Without a tab, the whole text is the label.
            const int tab = text.indexOf('\t');
            QAction* action = popup.addAction(tab < 0 ? text : text.left(tab));
            if (tab >= 0)
                action->setShortcut(QKeySequence(text.mid(tab + 1)));
            action->setData(item.id);
        }
        QPoint where(x, y);
        // A menu asked for from the keyboard opens below the focused control, or below the owner
        // when nothing in it has the focus. The coordinates passed in are then ignored.
        if (!atMouse && widget)
        {
            QWidget* focus = widget->focusWidget() ? widget->focusWidget() : widget;
            where = focus->mapToGlobal(QPoint(0, focus->height()));
        }
        QAction* chosen = popup.exec(where);
        // A menu dismissed without a choice gives a null action and so the id 0.
        return chosen ? chosen->data().toUInt() : 0;
    }

    HICON CreateIcon(const IconResource& resource, std::span<const DWORD, 16> palette) override
    {
        auto icon = std::make_unique<HICON__>();
        for (const IconImage& image : resource.images)
        {
            const std::vector<std::uint32_t> argb = IconPixels(image, palette);
            // QImage only wraps the buffer here. Rows of 32-bit pixels need no padding, so the
            // packed array can be used as it is.
            const QImage pixels(reinterpret_cast<const uchar*>(argb.data()), image.size, image.size,
                                QImage::Format_ARGB32);
            // fromImage copies the pixels before `argb` goes.
            const QPixmap pixmap = QPixmap::fromImage(pixels);
            icon->icon.addPixmap(pixmap);
            if (image.size == StandardMetric(SM_CXICON))
                icon->big = pixmap;
        }
        // The list owns the icon and the caller gets a bare handle, valid until Term. Each icon is
        // allocated on its own, so handles stay valid when the vector grows.
        m_icons.push_back(std::move(icon));
        return m_icons.back().get();
    }

    int GetSystemMetric(int index) const override { return StandardMetric(index); }

    HDC BeginPaint(HWND hWnd) override
    {
        auto* widget = static_cast<DialogWidget*>(qt::WidgetOf(hWnd));
        // The order matters: a null widget can mean a dead handle, which must not be dereferenced,
        // and WidgetOf also answers for controls, which have no Painter().
        if (!widget || !hWnd->dialog || !widget->Painter())
            return nullptr;
        // The caller must pass this handle to EndPaint, which frees it; the painter itself stays
        // with the paint event.
        return new HDC__{widget->Painter(), widget};
    }

    void EndPaint(HWND, HDC hDC) override { delete hDC; }

    bool DrawIcon(HDC hDC, int x, int y, HICON icon) override
    {
        if (!hDC->painter || icon->big.isNull())
            return false;
        hDC->painter->drawPixmap(x, y, icon->big);
        return true;
    }

private:
    std::unique_ptr<QApplication> m_application;
    std::vector<std::unique_ptr<HICON__>> m_icons;
};
} // namespace

Backend& QtBackend()
{
    // Made on first use and never destroyed: nothing at exit runs after the toolkit has gone.
    static Backend* const backend = new QtWindowSystem;
    return *backend;
}

// Maps a window handle to its Qt widget: the dialog's window, or a control's widget from its
// native object. A dead handle, a control without a native object and a widget Qt has already
// deleted all give nullptr, which the owner arguments above pass to Qt as "no parent".
QWidget* qt::WidgetOf(HWND hWnd)
{
    // Checked before the handle is dereferenced below.
    if (!IsLiveWindow(hWnd))
        return nullptr;
    // The cast relies on each dialog having come from CreateDialogWindow of this backend, which
    // makes only QtDialog objects.
    if (hWnd->dialog)
        return static_cast<QtDialog*>(hWnd->dialog)->Widget();
    auto* control = dynamic_cast<QtControl*>(hWnd->native.get());
    return control ? control->Widget() : nullptr;
}

} // namespace zorv::ui
