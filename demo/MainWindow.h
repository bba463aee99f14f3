// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_DEMO_MAINWINDOW_H
#define KORVANE_DEMO_MAINWINDOW_H

#include <QMainWindow>

class QAction;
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
    /// Checkable: View > Share clipboard, for a remote server; hidden until a host shows it.
    QAction *shareClipboardAction() const { return m_shareClipboard; }
    /// Checkable; checked while the call log shows.
    QAction *proxyCallsAction() const;

    /// Shows whether the renderer is connected and, if so, the frames shown per second.
    void showStatus(bool connected, double framesPerSecond);
    /// The same, with the sentence of a remote connection in place of "Connected" or
    /// "Disconnected".
    void showStatus(bool connected, double framesPerSecond, const QString &sentence);
    QString statusText() const;
    /// Shows @p text with a busy indicator in the status bar, and disables "Open model..."
    /// until hideBusy().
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
    QAction *m_shareClipboard;
};

} // namespace demo
} // namespace korvane

#endif // KORVANE_DEMO_MAINWINDOW_H
