// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_DEMO_MAINWINDOW_H
#define KORVANE_DEMO_MAINWINDOW_H

#include "ModelLoader.h"

#include <QMainWindow>

class QAction;
class QActionGroup;
class QLabel;
class QMenu;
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
 * busy indicator. View > Full screen (F11) shows the view alone on the whole screen, View >
 * View only says so in the status bar, and File > Open Recent lists what setRecentFiles()
 * gives. The window takes drops (DemoHost decides what to do with them).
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
    QMenu *recentMenu() const { return m_recentMenu; }
    QAction *connectAction() const { return m_connect; }
    QAction *quitAction() const { return m_quit; }
    QAction *disconnectAction() const { return m_disconnect; }
    QAction *reconnectAction() const { return m_reconnect; }
    QAction *resetViewAction() const { return m_resetView; }
    /// View > Up axis: Auto, X, Y and Z, checkable, one at a time; each action's data() is its
    /// UpAxis as an int. Disabled while busy and while a remote server shows.
    QActionGroup *upAxisActions() const { return m_upAxis; }
    /// Checks the action of @p up in View > Up axis.
    void showUpAxis(UpAxis up);
    /// Checkable; checked while no input goes to the renderer.
    QAction *viewOnlyAction() const { return m_viewOnly; }
    /// Checkable, F11; checked while the window is full screen.
    QAction *fullScreenAction() const { return m_fullScreen; }
    /// Checkable: View > Share clipboard, shown while a remote server shows.
    QAction *shareClipboardAction() const { return m_shareClipboard; }
    /// Checkable; checked while the call log shows.
    QAction *proxyCallsAction() const;

    /// The entries of File > Open Recent, newest first; choosing one emits recentFileChosen().
    void setRecentFiles(const QStringList &files);
    /// Whether remote viewing is on: File > Open model... and Open Recent are for the scene.
    void setRemote(bool remote);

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

Q_SIGNALS:
    void recentFileChosen(const QString &file);

protected:
    void changeEvent(QEvent *event) override;

private:
    void setFullScreen(bool on);
    void updateFileActions();

    RenderWidget *m_view;
    CallLogDock *m_callLog;
    QLabel *m_status;
    QLabel *m_busyText;
    QProgressBar *m_busy;
    QLabel *m_viewOnlyText;
    QAction *m_openModel;
    QMenu *m_recentMenu;
    QAction *m_connect;
    QAction *m_quit;
    QAction *m_disconnect;
    QAction *m_reconnect;
    QAction *m_resetView;
    QActionGroup *m_upAxis = nullptr;
    QAction *m_viewOnly;
    QAction *m_fullScreen;
    QAction *m_shareClipboard;
    bool m_remote = false;
    bool m_busyNow = false;
};

} // namespace demo
} // namespace korvane

#endif // KORVANE_DEMO_MAINWINDOW_H
