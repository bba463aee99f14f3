// SPDX-FileCopyrightText: 2026 The KorvaneGraphics authors
// SPDX-License-Identifier: BSD-3-Clause

#ifndef KORVANE_RFBBACKEND_H
#define KORVANE_RFBBACKEND_H

#include <korvane/KorvaneProxy.h>
#include <korvane/korvaneremote_export.h>

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QPoint>
#include <QString>

#include <memory>

namespace korvane {

/**
 * @brief A ProxyBackend that shows the framebuffer of an RFB (VNC) server and drives it.
 *
 * The backend connects to any RFB server: a VNC server on a desktop, an X server that speaks
 * RFB itself, or korvane-render-server, which also answers the part query. One network thread
 * of its own owns the connection and makes every send; the functions a KorvaneProxy calls
 * never wait on the network (partsInsideRectangle() alone waits, for 100 ms at most, and only
 * against a server that answers part queries and has not left the last one unanswered). Host
 * names are looked up off that thread as well, so that a name service that hangs holds up
 * neither disconnectFromServer() nor the destructor.
 *
 * Frames always come at the view's size (the size of the last postResize()). A server that can
 * resize its desktop is asked to take that size and is then shown pixel for pixel; until it
 * has, and on servers that cannot resize at all, its framebuffer is scaled into the frame with
 * its aspect kept and centred on a neutral grey, and input positions are mapped back onto it.
 *
 * The server's cursor is not painted into the frames: its shape comes through cursorChanged(),
 * for the host to set on its view, so that the pointer moves without waiting for the server
 * (Settings::remoteCursor turns this off). The clipboard follows the server's both ways once a
 * host turns it on with setClipboardEnabled(): serverCutText() and sendClientCutText().
 *
 * The backend lives on the GUI thread (the thread that makes it): stateChanged(), and the
 * proxy's onConnected and onDisconnected, run there from its event loop. Make it with
 * std::make_shared, as the proxy shares it; give it no QObject parent.
 *
 * @code
 * korvane::RfbBackend::Settings settings;
 * settings.password = passwordFromTheUser; // never logged, never shown
 * settings.caFile = QStringLiteral("/etc/korvane/ca.pem");
 * settings.requireEncryption = true;
 * auto backend = std::make_shared<korvane::RfbBackend>(QStringLiteral("vnc://gpu7:5901"),
 *                                                      settings);
 * korvane::KorvaneProxy proxy(backend);
 * backend->attach(&proxy);
 * korvane::RenderWidget view(&proxy, window);
 * QObject::connect(backend.get(), &korvane::RfbBackend::stateChanged, statusBar,
 *                  [statusBar](korvane::RfbBackend::State, const QString &reason) {
 *                      statusBar->showMessage(reason);
 *                  });
 * backend->connectToServer();
 * @endcode
 */
class KORVANEREMOTE_EXPORT RfbBackend : public QObject, public ProxyBackend
{
    Q_OBJECT

public:
    /// Where the connection stands; each change comes with a sentence in stateChanged().
    enum class State {
        Disconnected, ///< not wanted (before connectToServer() or after disconnectFromServer())
        Connecting, ///< a connection is being made, or will be made after a delay
        Connected, ///< frames come and input goes
        /// the server's SecurityResult refused the password, or none was given; no retry
        AuthenticationFailed,
        /// nothing listens there, what answers is no RFB server, or the session was refused
        /// (see the reason)
        Refused,
        Unreachable, ///< the host or socket cannot be reached, or the address is bad
        /// an established session ended from the server's side, or the server stopped in the
        /// middle of a message (nothing for 10 s; a server that is silent between messages is
        /// not cut off)
        ClosedByServer
    };
    Q_ENUM(State)

    /// How to connect. Every member has a usable default.
    struct Settings
    {
        /// The VNC password, if the server asks for one. It is kept only in this object's
        /// memory, wiped when the backend goes away, and never logged, traced or shown.
        QByteArray password;
        /// The user name (UTF-8), for servers that ask for a user name with the password
        /// (VeNCrypt Plain, TLSPlain and X509Plain). Kept, wiped and never shown as the password
        /// is. Plain, which sends both unencrypted, is used only with a server on this machine
        /// (loopback or a Unix socket).
        QByteArray userName;
        /// The CA certificates (PEM) that a TLS server's certificate must chain to. Empty:
        /// the system's CAs.
        QString caFile;
        /// The name checked against a TLS server's certificate. Empty: the URL's host, or
        /// "localhost" for a Unix socket.
        QString tlsHostName;
        /// Accept a TLS session in which the server proves no identity (anonymous TLS, as
        /// VeNCrypt's TLSNone and TLSVnc). Certificates that are sent are always verified.
        bool acceptUnverified = false;
        /// Refuse any session that is not encrypted, before a password is used.
        bool requireEncryption = false;
        /// How long each step of making the connection may take, in milliseconds: looking up
        /// the host's name, connecting, and the server's first words (an RFB server greets as
        /// it accepts).
        int connectTimeoutMs = 5000;
        /// The RFB encodings to ask for, best first, as libvncclient names them. Empty: a
        /// lossless default.
        QByteArray encodings;
        /// JPEG quality 0..9 for Tight's lossy mode; -1 (the default) keeps every frame
        /// lossless.
        int jpegQuality = -1;
        /// Ask the server for its cursor's shape (the XCursor and RichCursor pseudo-encodings):
        /// it comes through cursorChanged() and is left out of the frames. False: the server
        /// paints its cursor into the frames, where it follows the pointer only as fast as the
        /// frames come.
        bool remoteCursor = true;
    };

    /**
     * Makes a backend for the server at @p url; nothing connects before connectToServer().
     * URLs: @c vnc://HOST[:PORT] (PORT is the TCP port, 5900 when left out; an IPv6 HOST in
     * brackets, as @c vnc://[::1]:5901) and @c unix:PATH (a Unix-domain socket). A URL that
     * cannot be read is reported by connectToServer() as State::Unreachable.
     */
    RfbBackend(const QString &url, const Settings &settings);
    /// The same with the default Settings.
    explicit RfbBackend(const QString &url);
    /// Ends the connection and stops the network thread. The attached proxy, if any, is not
    /// notified: it is going away or outlives this backend by the host's choice.
    ~RfbBackend() override;

    /**
     * Replaces the settings; they apply from the next connection attempt on. After
     * State::AuthenticationFailed, for instance, a host asks the user again, sets the new
     * password here and calls connectToServer().
     */
    void setSettings(const Settings &settings);

    /**
     * The proxy whose onConnected and onDisconnected this backend runs, on the GUI thread,
     * when a session starts and ends; null detaches. Either of the two may go first.
     */
    void attach(KorvaneProxy *proxy);

    /// Starts wanting the connection: connects, and reconnects after a loss with a delay that
    /// grows from 250 ms to 5 s, until disconnectFromServer() or a failed authentication.
    void connectToServer();
    /// Stops wanting the connection and closes it; returns at once.
    void disconnectFromServer();

    /// The state last announced by stateChanged().
    State state() const;
    /// The sentence that came with it.
    QString stateReason() const;
    /// The URL given at construction.
    QString url() const;

    /// The most input events that wait to be sent: while the server does not take them (it
    /// stalls, or the link is slow), input beyond this is dropped, after pointer motion has
    /// been merged into the motion that waits.
    static constexpr int maxQueuedInput = 512;
    /// The input events posted and not yet sent, from 0 to maxQueuedInput.
    int queuedInputEvents() const;

    /// Whether @p url is a URL the backend can read; if not, the reason is put in @p error.
    static bool isValidUrl(const QString &url, QString *error = nullptr);

    /// The most clipboard text taken from the server or sent to it, in bytes on the wire;
    /// larger texts are dropped, with a warning in the log.
    static constexpr int maxClipboardBytes = 1 << 20;
    /**
     * Turns the shared clipboard on or off; it starts off, and the setting holds across
     * connections. While off, nothing of the server's clipboard reaches serverCutText() and
     * sendClientCutText() sends nothing. Turned on during a session with a server that has
     * said it holds text (extended clipboard), that text is asked for at once.
     */
    void setClipboardEnabled(bool enabled);
    /// Whether the shared clipboard is on.
    bool isClipboardEnabled() const;

    bool isConnected() override;
    void processEvents() override;
    std::pair<std::shared_ptr<KorvaneProxy::Image>, int> getCurrentImage() override;
    void postResize(int width, int height) override;
    void postMouseDownEvent(int x, int y, int button, int buttons, int modifiers) override;
    void postMouseUpEvent(int x, int y, int button, int buttons, int modifiers) override;
    void postMouseMotionEvent(int x, int y, int buttons, int modifiers) override;
    void postWheelBeginEvent(int x, int y, int modifiers) override;
    void postWheelMotionEvent(int x, int y, int modifiers, int delta) override;
    void postWheelEndEvent(int x, int y, int modifiers) override;
    void postKeyPressEvent(int x, int y, int key, int modifiers) override;
    void postKeyReleaseEvent(int x, int y, int key, int modifiers) override;
    /// Against a server that answers part queries, its answer under the key "parts", waited
    /// for 100 ms at most (a later answer is dropped). After a query that went unanswered, an
    /// empty map at once, without asking, until the server sends anything again: a server that
    /// has stopped freezes no window under the pointer. Against any other server, or while not
    /// connected, an empty map at once.
    std::map<std::string, std::vector<std::string>>
    partsInsideRectangle(float x1, float y1, float x2, float y2) override;

public Q_SLOTS:
    /**
     * Puts @p text on the server's clipboard, if the clipboard is on and a session runs.
     * Servers with the extended clipboard (TigerVNC) take it as UTF-8; others as Latin-1, as
     * RFB defines cut text, with each character outside Latin-1 sent as '?'. Line ends go as
     * each form wants them. Text over maxClipboardBytes is not sent.
     */
    void sendClientCutText(const QString &text);

Q_SIGNALS:
    /// The connection's state changed; @p reason is a sentence a host can show as it is.
    void stateChanged(korvane::RfbBackend::State state, const QString &reason);
    /**
     * The server's cursor took the shape @p shape (premultiplied ARGB32, transparent where the
     * cursor is), with its hotspot at @p hotspot in the image; a null image when a session
     * ends: the host's own cursor again. Only with Settings::remoteCursor. A host sets it on
     * its view:
     * @code
     * view->setCursor(QCursor(QPixmap::fromImage(shape), hotspot.x(), hotspot.y()));
     * @endcode
     */
    void cursorChanged(const QImage &shape, const QPoint &hotspot);
    /// Text came onto the server's clipboard (only while the clipboard is on), each line ended
    /// by a line feed.
    void serverCutText(const QString &text);

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace korvane

#endif // KORVANE_RFBBACKEND_H
