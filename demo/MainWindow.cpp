// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#include "MainWindow.h"

#include "CallLogDock.h"

#include <korvane/RenderWidget.h>

#include <QAction>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QStatusBar>

#include <cmath>

namespace korvane {
namespace demo {

MainWindow::MainWindow(RenderWidget *view, QWidget *parent)
    : QMainWindow(parent),
      m_view(view),
      m_callLog(new CallLogDock(this)),
      m_status(new QLabel(this)),
      m_busyText(new QLabel(this)),
      m_busy(new QProgressBar(this))
{
    setWindowTitle(QStringLiteral("korvane-demo"));
    setCentralWidget(m_view);

    QMenu *file = menuBar()->addMenu(QStringLiteral("&File"));
    m_openModel = file->addAction(QStringLiteral("&Open model..."));
    m_openModel->setShortcut(QKeySequence::Open);
    file->addSeparator();
    m_quit = file->addAction(QStringLiteral("&Quit"));
    m_quit->setShortcut(QKeySequence::Quit);
    m_quit->setMenuRole(QAction::QuitRole);

    QMenu *viewMenu = menuBar()->addMenu(QStringLiteral("&View"));
    m_disconnect = viewMenu->addAction(QStringLiteral("&Disconnect"));
    m_reconnect = viewMenu->addAction(QStringLiteral("Re&connect"));
    m_resetView = viewMenu->addAction(QStringLiteral("&Reset view"));
    m_shareClipboard = viewMenu->addAction(QStringLiteral("Share c&lipboard"));
    m_shareClipboard->setCheckable(true);
    m_shareClipboard->setVisible(false);
    viewMenu->addSeparator();
    QAction *calls = m_callLog->toggleViewAction();
    calls->setText(QStringLiteral("&Proxy calls"));
    viewMenu->addAction(calls);

    addDockWidget(Qt::RightDockWidgetArea, m_callLog);
    m_callLog->hide();

    statusBar()->addWidget(m_status, 1);
    // No range: the bar shows that work goes on, not how much is left.
    m_busy->setRange(0, 0);
    m_busy->setMaximumWidth(120);
    m_busy->setTextVisible(false);
    statusBar()->addPermanentWidget(m_busyText);
    statusBar()->addPermanentWidget(m_busy);
    hideBusy();
    showStatus(false, 0.0);
}

MainWindow::~MainWindow() = default;

QAction *MainWindow::proxyCallsAction() const
{
    return m_callLog->toggleViewAction();
}

void MainWindow::showStatus(bool connected, double framesPerSecond)
{
    showStatus(connected, framesPerSecond, QString());
}

void MainWindow::showStatus(bool connected, double framesPerSecond, const QString &sentence)
{
    m_disconnect->setEnabled(connected);
    m_reconnect->setEnabled(!connected);
    const QString what = !sentence.isEmpty() ? sentence
        : connected                          ? QStringLiteral("Connected")
                                             : QStringLiteral("Disconnected");
    const QString text = connected
        ? QStringLiteral("%1, %2 frames/s").arg(what).arg(std::lround(framesPerSecond))
        : what;
    if (m_status->text() != text)
        m_status->setText(text);
}

QString MainWindow::statusText() const
{
    return m_status->text();
}

void MainWindow::showBusy(const QString &text)
{
    m_busyText->setText(text);
    m_busyText->show();
    m_busy->show();
    m_openModel->setEnabled(false);
}

void MainWindow::hideBusy()
{
    m_busyText->hide();
    m_busy->hide();
    m_busyText->clear();
    m_openModel->setEnabled(true);
}

bool MainWindow::isBusy() const
{
    return !m_busy->isHidden();
}

} // namespace demo
} // namespace korvane
