// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#include "DemoHost.h"

#include "CallLogDock.h"
#include "MainWindow.h"
#include "ModelLoader.h"
#include "RemoteSharing.h"
#include "SceneBackend.h"
#include "TracingBackend.h"

#include <korvane/KorvaneProxy.h>
#include <korvane/RenderWidget.h>
#include <korvane/RfbBackend.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QLayout>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include <string>

namespace korvane {
namespace demo {

namespace {

constexpr int statusIntervalMs = 500;
constexpr int retryMs = 20;
// How long the screenshot waits beyond the delay for a first frame, then for the tooltip.
constexpr int frameGraceMs = 10000;
constexpr int tooltipGraceMs = 3000;

} // namespace

DemoHost::DemoHost(const DemoOptions &options, std::FILE *trace,
                   std::shared_ptr<SceneBackend> scene, QObject *parent)
    : QObject(parent), m_options(options), m_trace(trace), m_scene(std::move(scene))
{
    m_connectTimer.setSingleShot(true);
    connect(&m_connectTimer, &QTimer::timeout, this, &DemoHost::connectBackend);
    m_statusTimer.setInterval(statusIntervalMs);
    connect(&m_statusTimer, &QTimer::timeout, this, &DemoHost::updateStatus);
}

DemoHost::~DemoHost()
{
    // The loader may wait for the renderer to take its model: the renderer is still running.
    if (m_loader.joinable())
        m_loader.join();
    // The view goes before the proxy it watches, the proxy before its backend, and the render
    // thread stops last, so nothing renders for a view that has gone.
    m_sharing.reset();
    m_window.reset();
    m_proxy.reset();
    if (m_scene)
        m_scene->stop();
}

bool DemoHost::startRemote(QString *error)
{
    RfbBackend::Settings settings;
    if (!m_options.passwordFile.isEmpty()) {
        QFile file(m_options.passwordFile);
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read the password file %1: %2")
                         .arg(m_options.passwordFile, file.errorString());
            return false;
        }
        settings.password = file.readLine();
        while (settings.password.endsWith('\n') || settings.password.endsWith('\r'))
            settings.password.chop(1);
    }
    settings.userName = m_options.userName.toUtf8();
    m_remote = std::make_shared<RfbBackend>(m_options.connectUrl, settings);
    settings.password.fill('\0');
    settings.userName.fill('\0');
    connect(m_remote.get(), &RfbBackend::stateChanged, this,
            [this](RfbBackend::State state, const QString &reason) {
                m_remoteStatus = reason;
                const bool failure = state != RfbBackend::State::Connected
                    && state != RfbBackend::State::Connecting
                    && state != RfbBackend::State::Disconnected;
                // Each failure once on standard error, not once for every retry.
                if (failure && reason != m_lastFailure)
                    std::fprintf(stderr, "korvane-demo: %s\n", qPrintable(reason));
                if (failure)
                    m_lastFailure = reason;
                else if (state != RfbBackend::State::Connecting)
                    m_lastFailure.clear();
                updateStatus();
            });
    return true;
}

bool DemoHost::start(QString *error)
{
    if (!m_options.connectUrl.isEmpty()) {
        if (!startRemote(error))
            return false;
    } else if (!m_scene) {
        std::shared_ptr<const SceneModel> model;
        std::string reason;
        if (!m_options.modelFile.isEmpty()) {
            model = loadModel(QFile::encodeName(m_options.modelFile).toStdString(), &reason);
            if (!model) {
                if (error)
                    *error = QString::fromLocal8Bit(reason.c_str());
                return false;
            }
        }
        auto scene = std::make_shared<SceneBackend>(model);
        if (!scene->start(&reason)) {
            if (error)
                *error = QString::fromStdString(reason);
            return false;
        }
        m_scene = std::move(scene);
    }
    m_tracing = m_remote ? std::make_shared<TracingBackend>(m_remote)
                         : std::make_shared<TracingBackend>(m_scene);
    m_tracing->setTraceFile(m_trace);
    m_proxy = std::make_unique<KorvaneProxy>(m_tracing);
    if (m_remote)
        m_remote->attach(m_proxy.get());

    m_view = new RenderWidget(m_proxy.get());
    m_view->installEventFilter(this);
    if (m_remote) {
        m_sharing
            = std::make_unique<RemoteSharing>(m_remote.get(), m_view, QGuiApplication::clipboard());
        m_sharing->setClipboardShared(m_options.clipboard);
    }
    if (m_options.bare) {
        m_view->setWindowTitle(QStringLiteral("korvane-demo"));
        m_view->resize(m_options.size);
        m_window.reset(m_view);
    } else {
        m_mainWindow = new MainWindow(m_view);
        m_window.reset(m_mainWindow);
        CallLogDock *log = m_mainWindow->callLog();
        m_tracing->setListener(
            [log](const std::string &line) { log->appendLine(QString::fromStdString(line)); });
        connect(log, &QDockWidget::visibilityChanged, this,
                [this](bool visible) { m_tracing->setListenerEnabled(visible); });
        connect(m_mainWindow->openModelAction(), &QAction::triggered, this, &DemoHost::chooseModel);
        connect(m_mainWindow->quitAction(), &QAction::triggered, m_mainWindow, &QWidget::close);
        connect(m_mainWindow->disconnectAction(), &QAction::triggered, this,
                &DemoHost::disconnectBackend);
        connect(m_mainWindow->reconnectAction(), &QAction::triggered, this,
                &DemoHost::connectBackend);
        connect(m_mainWindow->resetViewAction(), &QAction::triggered, this, &DemoHost::resetView);
        if (m_sharing) {
            QAction *share = m_mainWindow->shareClipboardAction();
            share->setVisible(true);
            share->setChecked(m_options.clipboard);
            connect(share, &QAction::toggled, m_sharing.get(), &RemoteSharing::setClipboardShared);
        }

        // The size asked for is the view's: lay the window out once to learn what the menu
        // and status bars add around it.
        m_mainWindow->resize(m_options.size);
        m_mainWindow->layout()->activate();
        m_mainWindow->resize(m_options.size + (m_mainWindow->size() - m_view->size()));
    }

    m_window->show();
    m_rateClock.start();
    m_statusTimer.start();
    m_connectTimer.start(m_options.connectAfterMs);
    if (!m_options.screenshotFile.isEmpty())
        QTimer::singleShot(m_options.delayMs, this, [this] {
            m_screenshotClock.start();
            takeScreenshot();
        });
    if (m_options.pick) {
        m_pickClock.start();
        QTimer::singleShot(0, this, &DemoHost::pickParts);
    }
    return true;
}

QWidget *DemoHost::window() const
{
    return m_window.get();
}

bool DemoHost::isConnected() const
{
    if (m_remote)
        return m_remote->isConnected();
    return m_scene && m_scene->isConnected();
}

void DemoHost::connectBackend()
{
    m_connectTimer.stop();
    if (m_remote) {
        // The backend runs the proxy's onConnected itself, once the server has answered.
        m_remote->connectToServer();
        return;
    }
    if (!m_scene || m_scene->isConnected())
        return;
    m_scene->setConnected(true);
    m_proxy->notifyConnected();
    updateStatus();
}

void DemoHost::disconnectBackend()
{
    m_connectTimer.stop();
    if (m_remote) {
        m_remote->disconnectFromServer();
        return;
    }
    if (!m_scene || !m_scene->isConnected())
        return;
    m_scene->setConnected(false);
    m_proxy->notifyDisconnected();
    updateStatus();
}

void DemoHost::resetView()
{
    if (m_scene)
        m_scene->resetView();
}

bool DemoHost::eventFilter(QObject *watched, QEvent *event)
{
    // The view paints each frame it takes at once, inside the poll that fetched it: a paint
    // after a fetch of a new frame of its size is a frame shown. Exposes and resizes paint the
    // frame held, and count for nothing.
    if (watched == m_view && event->type() == QEvent::Paint && m_tracing) {
        const int id = m_tracing->lastFrameId();
        if (id != 0 && id != m_countedFrameId && m_tracing->lastFrameSize() == m_view->size()) {
            m_countedFrameId = id;
            ++m_framesShown;
        }
    }
    return QObject::eventFilter(watched, event);
}

void DemoHost::updateStatus()
{
    const qint64 elapsed = m_rateClock.elapsed();
    if (elapsed >= statusIntervalMs) {
        m_framesPerSecond = 1000.0 * (m_framesShown - m_framesAtLastRate) / double(elapsed);
        m_framesAtLastRate = m_framesShown;
        m_rateClock.restart();
    }
    if (m_mainWindow)
        m_mainWindow->showStatus(isConnected(), m_framesPerSecond, m_remoteStatus);
}

QImage DemoHost::grabWindow() const
{
    QPixmap shot = m_window->grab();
    // A tooltip is a window of its own, which grab() leaves out.
    if (QToolTip::isVisible()) {
        QPainter painter(&shot);
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (widget->windowType() == Qt::ToolTip && widget->isVisible())
                painter.drawPixmap(widget->mapToGlobal(QPoint()) - m_window->mapToGlobal(QPoint()),
                                   widget->grab());
        }
    }
    return shot.toImage();
}

void DemoHost::pickParts()
{
    if (!isConnected() || m_framesShown == 0) {
        if (m_pickClock.elapsed() < m_options.connectAfterMs + frameGraceMs) {
            QTimer::singleShot(retryMs, this, &DemoHost::pickParts);
            return;
        }
        std::fprintf(stderr, "korvane-demo: no frame showed to pick parts from\n");
        Q_EMIT finished(1);
        return;
    }
    // The point that the tooltip asks about for a pointer resting on the pixel.
    const float xn = static_cast<float>(m_options.pickAt.x()) / static_cast<float>(m_view->width());
    const float yn
        = 1.0f - static_cast<float>(m_options.pickAt.y()) / static_cast<float>(m_view->height());
    const std::map<std::string, std::vector<std::string>> answer
        = m_proxy->partsInsideRectangle(xn, yn, xn, yn);
    for (const auto &entry : answer) {
        for (const std::string &name : entry.second) {
            std::fwrite(name.data(), 1, name.size(), stdout);
            std::fputc('\n', stdout);
        }
    }
    std::fflush(stdout);
    if (m_options.screenshotFile.isEmpty())
        Q_EMIT finished(0);
}

void DemoHost::chooseModel()
{
    const QString filter = QStringLiteral("Models (%1);;All files (*)")
                               .arg(QString::fromStdString(modelFilePatterns()));
    const QString fileName
        = QFileDialog::getOpenFileName(window(), QStringLiteral("Open model"), QString(), filter);
    if (!fileName.isEmpty())
        openModel(fileName);
}

void DemoHost::openModel(const QString &fileName)
{
    if (m_loading || !m_scene)
        return;
    if (m_loader.joinable())
        m_loader.join();
    m_loading = true;
    if (m_mainWindow)
        m_mainWindow->showBusy(QStringLiteral("Loading %1...").arg(QFileInfo(fileName).fileName()));
    // Reading a large model takes seconds, and so may the renderer's upload: neither on the GUI
    // thread. The answer comes back as a queued call, dropped if the host has gone.
    m_loader = std::thread([this, fileName, scene = m_scene] {
        std::string reason;
        std::shared_ptr<const SceneModel> model
            = loadModel(QFile::encodeName(fileName).toStdString(), &reason);
        if (model && !scene->setModel(model, &reason))
            reason = "cannot show the model " + QFile::encodeName(fileName).toStdString() + ": "
                + reason;
        const QString error
            = model && reason.empty() ? QString() : QString::fromLocal8Bit(reason.c_str());
        QMetaObject::invokeMethod(
            this, [this, fileName, error] { finishOpening(fileName, error); },
            Qt::QueuedConnection);
    });
}

void DemoHost::finishOpening(const QString &fileName, const QString &error)
{
    m_loader.join();
    m_loading = false;
    if (m_mainWindow) {
        m_mainWindow->hideBusy();
        if (!error.isEmpty()) {
            // open(), not exec(): the event loop goes on, and the view renders behind it.
            auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Open model"), error,
                                        QMessageBox::Ok, m_mainWindow);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->open();
        }
    }
    Q_EMIT modelOpened(fileName, error);
}

void DemoHost::takeScreenshot()
{
    if (isConnected() && m_framesShown == 0 && m_screenshotClock.elapsed() < frameGraceMs) {
        QTimer::singleShot(retryMs, this, &DemoHost::takeScreenshot);
        return;
    }
    if (m_options.hover) {
        if (!m_hovered) {
            m_hovered = true;
            const QPoint local(qBound(0, m_options.hoverAt.x(), m_view->width() - 1),
                               qBound(0, m_options.hoverAt.y(), m_view->height() - 1));
            const QPoint global = m_view->mapToGlobal(local);
            QCursor::setPos(global);
            QMouseEvent move(QEvent::MouseMove, QPointF(local), QPointF(global), Qt::NoButton,
                             Qt::NoButton, Qt::NoModifier);
            QCoreApplication::sendEvent(m_view, &move);
            m_screenshotClock.restart();
        }
        if (!QToolTip::isVisible() && m_screenshotClock.elapsed() < tooltipGraceMs) {
            QTimer::singleShot(retryMs, this, &DemoHost::takeScreenshot);
            return;
        }
    }
    const bool saved = grabWindow().save(m_options.screenshotFile, "PNG");
    if (!saved)
        std::fprintf(stderr, "korvane-demo: cannot save the screenshot to %s\n",
                     qPrintable(m_options.screenshotFile));
    Q_EMIT finished(saved ? 0 : 1);
}

} // namespace demo
} // namespace korvane
