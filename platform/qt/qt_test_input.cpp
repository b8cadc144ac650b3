// Drives the Qt widgets behind the layer's windows as a user would.

#include "platform/qt/qt_backend.h"
#include "platform/ui/backend.h"
#include "platform/ui/test_input.h"

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QImage>
#include <QMimeData>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QUrl>
#include <QWidget>
#include <QWindow>

namespace
{
// Looked up afresh on each call, because a handler run by one input may have closed the window
// before the next.
QWidget* Widget(CWnd& wnd)
{
    return zorv::ui::qt::WidgetOf(wnd.m_hWnd);
}

// Null for an unknown id as well as for a control without a live widget, so input aimed at either
// does nothing.
QWidget* Control(CWnd& dialog, int id)
{
    CWnd* control = dialog.GetDlgItem(id);
    return control ? zorv::ui::qt::WidgetOf(control->m_hWnd) : nullptr;
}
} // namespace

namespace UiInput
{
zorv::ui::Backend& BackendUnderTest()
{
    return zorv::ui::QtBackend();
}

void Click(CWnd& dialog, int id)
{
    if (QWidget* widget = Control(dialog, id))
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

void Focus(CWnd& dialog, int id)
{
    if (QWidget* widget = Control(dialog, id))
    {
        // Activation comes first because a widget in an inactive window only becomes that window's
        // remembered focus and gets no keys until the window is active.
        Widget(dialog)->activateWindow();
        widget->setFocus(Qt::OtherFocusReason);
    }
}

int FocusedControl(CWnd& dialog)
{
    QWidget* window = Widget(dialog);
    // Asks the window and not the application, so the answer also holds while the window is
    // inactive.
    QWidget* focus = window ? window->focusWidget() : nullptr;
    if (!focus)
        return 0;
    for (HWND child : dialog.m_hWnd->children)
        if (zorv::ui::qt::WidgetOf(child) == focus)
            return child->id;
    return 0;
}

void PressKey(CWnd& dialog, Key key, bool shift)
{
    QWidget* window = Widget(dialog);
    if (!window)
        return;
    // Keys go where the toolkit would send them: to the focus widget, from which an unhandled key
    // travels up to the dialog, or to the window itself when nothing has focus.
    QWidget* target = window->focusWidget() ? window->focusWidget() : window;
    const Qt::Key qtKey = key == Key::Escape  ? Qt::Key_Escape
                          : key == Key::Enter ? Qt::Key_Return
                          : key == Key::F1    ? Qt::Key_F1
                          : key == Key::F10   ? Qt::Key_F10
                                              : Qt::Key_Menu;
    QTest::keyClick(target, qtKey, shift ? Qt::ShiftModifier : Qt::NoModifier);
}

void RightClick(CWnd& dialog, int x, int y)
{
    QWidget* window = Widget(dialog);
    if (!window)
        return;
    const QPoint local(x, y);
    // The event carries both positions: the local one for the widget and the global one for
    // placing a menu on the screen. The Mouse reason tells it apart from the Menu key.
    QContextMenuEvent event(QContextMenuEvent::Mouse, local, window->mapToGlobal(local));
    QApplication::sendEvent(window, &event);
}

void ClickCloseBox(CWnd& dialog)
{
    if (QWidget* window = Widget(dialog))
        window->close();
}

bool DropFiles(CWnd& dialog, const std::vector<CString>& paths)
{
    QWidget* window = Widget(dialog);
    if (!window)
        return false;
    // May live on the stack: both events only borrow it, and sendEvent returns after they are
    // handled.
    QMimeData data;
    QList<QUrl> urls;
    for (const CString& path : paths)
        urls.append(QUrl::fromLocalFile(QString::fromUtf8(path.c_str())));
    data.setUrls(urls);
    const QPoint at = window->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &enter);
    // Sending events directly bypasses the toolkit's rule that a drop follows only an accepted
    // enter, so the rule is applied here.
    if (!window->acceptDrops() || !enter.isAccepted())
        return false;
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &drop);
    return drop.isAccepted();
}

CRect ControlRect(CWnd& dialog, int id)
{
    CRect rect;
    if (QWidget* widget = Control(dialog, id))
    {
        const QRect geometry = widget->geometry();
        rect.left = geometry.left();
        rect.top = geometry.top();
        // QRect::right() is one less than the exclusive edge wanted here: left 10 and width 80
        // must give 90, not 89.
        rect.right = geometry.left() + geometry.width();
        rect.bottom = geometry.top() + geometry.height();
    }
    return rect;
}

bool IsDrawnAsDefault(CWnd& dialog, int id)
{
    auto* button = qobject_cast<QPushButton*>(Control(dialog, id));
    return button && button->isDefault();
}

Pixels Render(CWnd& window)
{
    Pixels pixels;
    QWidget* widget = Widget(window);
    if (!widget)
        return pixels;
    const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    pixels.width = image.width();
    pixels.height = image.height();
    // Row by row from the top, so pixel (x, y) is at index y * width + x. The mask drops the alpha
    // byte: 0xFFFF0000 becomes 0xFF0000.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            pixels.rgb.push_back(image.pixel(x, y) & 0xFFFFFF);
    return pixels;
}

bool SaveScreenshot(CWnd& window, const CString& path)
{
    QWidget* widget = Widget(window);
    if (!widget)
        return false;
    QElapsedTimer waited;
    waited.start();
    // A window not yet exposed has nothing on the screen to grab. After five seconds the code goes
    // on regardless.
    while (waited.elapsed() < 5000 &&
           !(widget->windowHandle() && widget->windowHandle()->isExposed()))
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    widget->repaint();
    QApplication::processEvents();
    QPixmap shot;
    if (QScreen* screen = widget->screen())
        shot = screen->grabWindow(widget->winId());
    // Some platforms do not let a program grab the screen; the widget then draws itself into the
    // picture.
    if (shot.isNull())
        shot = widget->grab();
    return shot.save(QString::fromUtf8(path.c_str()), "PNG");
}
} // namespace UiInput
