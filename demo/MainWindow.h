// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_DEMO_MAINWINDOW_H
#define KORVANE_DEMO_MAINWINDOW_H

#include "ModelLoader.h"

#include <QMainWindow>

class QAction;
class QActionGroup;
class QLabel;
class QProgressBar;

namespace korvane {

class RenderWidget;

namespace demo {

class CallLogDock;

/**
 * @brief The demo's window: the view in the middle, a menu, a status bar and the call log.
 *
 * The window only shows things; DemoHost connects its actions. The "Proxy calls" dock starts
 * hidden; View > Proxy calls shows and hides it. While a model loads, the status bar shows a
 * busy indicator.
 *
 * @code
 * auto *view = new korvane::RenderWidget(&proxy);
 * korvane::demo::MainWindow window(view); // takes the view
 * QObject::connect(window.resetViewAction(), &QAction::triggered, [&] { scene->resetView(); });
 * window.show();
 * @endcode
 */
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    /// Makes @p view, which the window takes over, its central widget.
    explicit MainWindow(RenderWidget *view, QWidget *parent = nullptr);
    ~MainWindow() override;

    RenderWidget *view() const { return m_view; }
    CallLogDock *callLog() const { return m_callLog; }

    QAction *openModelAction() const { return m_openModel; }
    QAction *quitAction() const { return m_quit; }
    QAction *disconnectAction() const { return m_disconnect; }
    QAction *reconnectAction() const { return m_reconnect; }
    QAction *resetViewAction() const { return m_resetView; }
    /// View > Up axis: Auto, X, Y and Z, checkable, one at a time; each action's data() is its
    /// UpAxis as an int.
    QActionGroup *upAxisActions() const { return m_upAxis; }
    /// Checks the action of @p up in View > Up axis.
    void showUpAxis(UpAxis up);
    /// Checkable; checked while the call log shows.
    QAction *proxyCallsAction() const;

    /// Shows whether the renderer is connected and, if so, the frames shown per second.
    void showStatus(bool connected, double framesPerSecond);
    /// The same, with the sentence of a remote connection in place of "Connected" or
    /// "Disconnected".
    void showStatus(bool connected, double framesPerSecond, const QString &sentence);
    QString statusText() const;
    /// Shows @p text with a busy indicator in the status bar, and disables "Open model..." and
    /// View > Up axis until hideBusy().
    void showBusy(const QString &text);
    void hideBusy();
    bool isBusy() const;

private:
    RenderWidget *m_view;
    CallLogDock *m_callLog;
    QLabel *m_status;
    QLabel *m_busyText;
    QProgressBar *m_busy;
    QAction *m_openModel;
    QAction *m_quit;
    QAction *m_disconnect;
    QAction *m_reconnect;
    QAction *m_resetView;
    QActionGroup *m_upAxis;
};

} // namespace demo
} // namespace korvane

#endif // KORVANE_DEMO_MAINWINDOW_H
