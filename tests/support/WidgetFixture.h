// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_TESTS_WIDGETFIXTURE_H
#define KORVANE_TESTS_WIDGETFIXTURE_H

#include "RecordingBackend.h"

#include <korvane/RenderWidget.h>

#include <QApplication>
#include <QEnterEvent>
#include <QImage>
#include <QPixmap>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>

#include <memory>

namespace korvane {
namespace test {

// A shown RenderWidget of a given size over a RecordingBackend, with the log of what showing
// it sent already cleared.
struct WidgetFixture : ProxyFixture
{
    std::unique_ptr<RenderWidget> widget;

    explicit WidgetFixture(bool connected = false)
    {
        backend->connected = connected;
        widget = std::make_unique<RenderWidget>(proxy.get(), nullptr);
    }

    // Shows the widget at @p size and waits until it is exposed and active.
    bool show(QSize size = QSize(400, 300))
    {
        widget->resize(size);
        widget->show();
        // Activation comes after exposure and would hide a tooltip shown in between.
        const bool exposed = QTest::qWaitForWindowExposed(widget.get())
            && QTest::qWaitForWindowActive(widget.get());
        backend->log.clear();
        return exposed && widget->size() == size;
    }

    // Offers a frame of @p size filled with @p colour under @p id and runs one poll.
    void poll(QSize size, int id, QColor colour = Qt::red)
    {
        backend->offer(solidFrame(size.width(), size.height(), colour.rgb()), id);
        widget->doPeriodic();
    }
};

// The pointer comes over @p widget at @p local, or leaves it, as the platform reports it.
inline void enter(QWidget *widget, QPointF local = QPointF(1, 1))
{
    QEnterEvent event(local, local, widget->mapToGlobal(local.toPoint()));
    QCoreApplication::sendEvent(widget, &event);
}

inline void leave(QWidget *widget)
{
    QEvent event(QEvent::Leave);
    QCoreApplication::sendEvent(widget, &event);
}

// What the widget shows, one pixel per device-independent pixel: with a scale factor, every
// logical pixel is sampled at its top-left device pixel.
inline QImage shownImage(QWidget *widget)
{
    const QImage device = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const qreal ratio = device.devicePixelRatio();
    if (qFuzzyCompare(ratio, 1.0))
        return device;
    QImage logical(widget->size(), QImage::Format_RGB32);
    for (int y = 0; y < logical.height(); ++y)
        for (int x = 0; x < logical.width(); ++x)
            logical.setPixel(x, y, device.pixel(int(x * ratio), int(y * ratio)));
    return logical;
}

// What a visible tooltip shows, as the user reads it: its text read as QToolTip's label reads
// it, as rich text where Qt takes it for rich text, else as it is.
inline QString shownToolTipText()
{
    const QString text = QToolTip::text();
    if (!Qt::mightBeRichText(text))
        return text;
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

// The fixture's cleanup: no top-level widget of a test outlives it, and no tooltip stays up.
inline bool noWidgetLeaked()
{
    QToolTip::hideText();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (!widget->inherits("QTipLabel"))
            return false;
    }
    return true;
}

} // namespace test
} // namespace korvane

#endif // KORVANE_TESTS_WIDGETFIXTURE_H
