// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_DEMO_DEMOHOST_H
#define KORVANE_DEMO_DEMOHOST_H

#include "DemoOptions.h"
#include "RecentFiles.h"

#include <korvane/RfbBackend.h>

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <thread>

namespace korvane {

class KorvaneProxy;
class RenderWidget;

namespace demo {

class MainWindow;
class RemoteSharing;
class SceneBackend;
class TracingBackend;

/**
 * @brief The demo application: the scene's renderer behind a proxy, shown in a RenderWidget.
 *
 * It builds the chain view → proxy → tracing backend → scene backend, the window around the
 * view (a MainWindow, or the view alone with DemoOptions::bare), connects the renderer after
 * DemoOptions::connectAfterMs, keeps the status bar current, answers DemoOptions::pick, takes
 * the screenshot and opens other models on a thread of their own.
 *
 * As a viewer it connects to an RFB server chosen with File > Connect... (asking for the
 * password when the server refuses the one given, or wants one and none was given), opens the
 * model files dropped on the window and those of File > Open Recent, and with View > View only
 * (DemoOptions::viewOnly) passes no input on. A scripted run (--screenshot, --pick) that
 * cannot do what it was asked says why on standard error and finishes with 1.
 *
 * @code
 * korvane::demo::DemoHost host(options, traceFile);
 * QString error;
 * if (!host.start(&error))
 *     return fail(error);
 * QObject::connect(&host, &korvane::demo::DemoHost::finished, &app, &QCoreApplication::exit);
 * return app.exec();
 * @endcode
 */
class DemoHost : public QObject
{
    Q_OBJECT

public:
    /// @p trace, if not null, receives the trace lines; it is not owned. @p scene, if given,
    /// is a started renderer to use; otherwise start() makes one, showing
    /// DemoOptions::modelFile if given.
    explicit DemoHost(const DemoOptions &options, std::FILE *trace = nullptr,
                      std::shared_ptr<SceneBackend> scene = nullptr, QObject *parent = nullptr);
    /// Waits for a model that is loading, closes the window, then the proxy, then stops the
    /// renderer.
    ~DemoHost() override;

    /// Starts the renderer if need be and shows the window. False, with the reason in
    /// @p error, if the model cannot be read or the scene cannot be rendered; nothing is shown
    /// then.
    bool start(QString *error);

    /// The top-level window: the MainWindow, or the view itself when bare.
    QWidget *window() const;
    RenderWidget *view() const { return m_view; }
    /// Null when bare.
    MainWindow *mainWindow() const { return m_mainWindow; }
    KorvaneProxy *proxy() const { return m_proxy.get(); }
    /// Null unless DemoOptions::connectUrl is set; the scene is null then.
    SceneBackend *scene() const { return m_scene.get(); }
    RfbBackend *remote() const { return m_remote.get(); }
    /// The cursor and the clipboard of the remote session; null unless remote() is set.
    RemoteSharing *sharing() const { return m_sharing.get(); }
    TracingBackend *tracing() const { return m_tracing.get(); }

    bool isConnected() const;
    /// Frames the view has shown since start.
    int framesShown() const { return m_framesShown; }
    /// True from openModel() until modelOpened().
    bool isLoadingModel() const { return m_loading; }
    /// The up axis that model files are read with.
    UpAxis upAxis() const { return m_upAxis; }
    /// Whether input goes on to the backend.
    bool isViewOnly() const;
    /// The model files of File > Open Recent.
    RecentFiles &recentFiles() { return m_recent; }

    /// The window as it shows, with any tooltip over it painted in.
    QImage grabWindow() const;

public Q_SLOTS:
    void connectBackend();
    void disconnectBackend();
    void resetView();
    /// Asks for a model file with a file dialog, then opens it.
    void chooseModel();
    /**
     * Reads the model @p fileName and shows it in place of the one shown, on a thread of its
     * own, with a busy indicator in the status bar; modelOpened() tells how it went. A file that
     * cannot be read leaves the model shown as it was and, in a MainWindow, shows the reason in
     * a message box. Ignored while another model loads.
     */
    void openModel(const QString &fileName);
    /// Opens @p fileName from File > Open Recent; one that is gone leaves the list, with a
    /// message that says so.
    void openRecent(const QString &fileName);
    /// Reads the model shown again with @p up as its up axis, and frames it anew, as
    /// openModel() does; View > Up axis. Without a model file (the built-in assembly, a remote
    /// server) it only takes the axis, for the models opened next.
    void setUpAxis(UpAxis up);
    /// Asks for a server's URL, then connects to it.
    void chooseServer();
    /**
     * Shows the RFB server at @p url in place of what the view shows (the scene, which stops,
     * or another server). False, with the reason in @p error, for a URL that cannot be used or
     * while a model loads.
     */
    bool connectTo(const QString &url, QString *error = nullptr);
    /// Stops (true) or resumes passing the pointer, wheel and keys on to the backend.
    void setViewOnly(bool viewOnly);

Q_SIGNALS:
    /// The screenshot was taken or the parts were picked (exit code 0), or neither could be
    /// done (1).
    void finished(int exitCode);
    /// The model that openModel() read shows now (@p error empty), or could not be (@p error
    /// says why).
    void modelOpened(const QString &fileName, const QString &error);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void updateStatus();
    bool startRemote(QString *error);
    void makeRemote(const QString &url, const RfbBackend::Settings &settings);
    void shareRemote();
    void remoteStateChanged(RfbBackend::State state, const QString &reason);
    void askForPassword(const QString &reason);
    bool isScripted() const;
    QString whyNoFrame(bool *mayCome) const;
    void fail(const QString &reason);
    void takeScreenshot();
    void pickParts();
    void finishOpening(const QString &fileName, UpAxis up, const QString &error);
    void showUpAxis();
    void showRecentFiles();
    void showWarning(const QString &title, const QString &text);

    DemoOptions m_options;
    std::FILE *m_trace;
    std::shared_ptr<SceneBackend> m_scene;
    std::shared_ptr<RfbBackend> m_remote;
    std::unique_ptr<RemoteSharing> m_sharing;
    // The settings of new connections; never with a password, which goes to the backend only.
    RfbBackend::Settings m_remoteSettings;
    QPointer<QWidget> m_passwordDialog;
    QString m_remoteStatus;
    QString m_lastFailure;
    std::shared_ptr<TracingBackend> m_tracing;
    std::unique_ptr<KorvaneProxy> m_proxy;
    std::unique_ptr<QWidget> m_window;
    RenderWidget *m_view = nullptr;
    MainWindow *m_mainWindow = nullptr;
    QTimer m_connectTimer;
    QTimer m_statusTimer;
    QElapsedTimer m_rateClock;
    int m_framesShown = 0;
    int m_countedFrameId = 0;
    int m_framesAtLastRate = 0;
    double m_framesPerSecond = 0.0;
    // The screenshot waits for the first frame and the tooltip, each for so long at most.
    QElapsedTimer m_screenshotClock;
    bool m_hovered = false;
    QElapsedTimer m_pickClock;
    std::thread m_loader;
    bool m_loading = false;
    // The model file shown, and the up axis it was read with: the one for files opened next.
    QString m_modelFile;
    UpAxis m_upAxis = UpAxis::Auto;
    bool m_finished = false;
    RecentFiles m_recent;
    // The keys whose press reached the view: a release of one that a shortcut took (F11) is
    // not passed on alone.
    QSet<int> m_keysDown;
};

} // namespace demo
} // namespace korvane

#endif // KORVANE_DEMO_DEMOHOST_H
