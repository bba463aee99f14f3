#ifndef KORVANE_KORVANEPROXY_H
#define KORVANE_KORVANEPROXY_H

#include <korvane/korvaneproxy_export.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace korvane {
class KorvaneProxy;
} // namespace korvane

namespace utils {

/**
 * @brief The handle of one subscription to a Delegate.
 *
 * Delegate::subscribe() returns a handle allocated with @c new; the subscriber owns it.
 * The subscription lasts until unsubscribe() is called or the handle is deleted, whichever
 * comes first. A handle may outlive the delegate it came from: it then simply reports that it
 * is no longer subscribed.
 *
 * @code
 * std::unique_ptr<utils::DelegateHandle> handle(
 *     proxy->onConnected.subscribe([](const korvane::KorvaneProxy *) { startPolling(); }));
 * // ...
 * handle.reset(); // the callback never runs again
 * @endcode
 */
class KORVANEPROXY_EXPORT DelegateHandle
{
public:
    /// Wraps the activity flag of one subscription; the delegate keeps a share of it.
    explicit DelegateHandle(std::shared_ptr<bool> active);
    /// Ends the subscription.
    ~DelegateHandle();

    DelegateHandle(const DelegateHandle &) = delete;
    DelegateHandle &operator=(const DelegateHandle &) = delete;

    /// Ends the subscription: its callback never runs again, not even later in a run that is
    /// already under way. Calling it again does nothing.
    void unsubscribe();

    /// True until the subscription has been ended by unsubscribe() or by the delegate going
    /// away.
    bool isSubscribed() const;

private:
    std::shared_ptr<bool> m_active;
};

/**
 * @brief An ordered list of callbacks, each taking the proxy that runs them.
 *
 * Callbacks run in the order in which they subscribed. During a run it is safe to subscribe
 * (the new callback runs from the next run on), to end any subscription (an ended callback that
 * has not run yet is skipped), to start another run, and to destroy the delegate or its owner
 * (the run stops after the callback that did so).
 */
class KORVANEPROXY_EXPORT Delegate
{
public:
    using Callback = std::function<void(const korvane::KorvaneProxy *)>;

    Delegate();
    /// Ends every subscription; their handles report that they are no longer subscribed.
    ~Delegate();

    Delegate(const Delegate &) = delete;
    Delegate &operator=(const Delegate &) = delete;

    /// Appends @p callback and returns the handle of the new subscription, owned by the
    /// caller. An empty callback is accepted and never called.
    DelegateHandle *subscribe(Callback callback);

    /// Runs the callbacks of the active subscriptions in order, each with @p sender.
    void run(const korvane::KorvaneProxy *sender);

    /// The number of subscriptions that have not been ended.
    std::size_t subscriberCount() const;

private:
    struct Entry
    {
        std::shared_ptr<bool> active;
        Callback callback;
    };
    struct State
    {
        // A deque keeps references to its elements valid while callbacks append to it.
        std::deque<Entry> entries;
        int running = 0;
        bool destroyed = false;
    };

    static void compact(State &state);

    // Shared with every run under way, so that a callback may destroy the delegate.
    std::shared_ptr<State> m_state;
};

} // namespace utils

namespace korvane {

class ProxyBackend;

/**
 * @brief The render proxy: produces the frames a RenderWidget shows and takes its input.
 *
 * A proxy forwards every operation to its ProxyBackend. It announces through three event
 * sources when it goes away (onDestroyed), when frames can start coming (onConnected) and when
 * they stop (onDisconnected); every callback runs on the thread that calls notifyConnected(),
 * notifyDisconnected() or the destructor, which for a RenderWidget must be the GUI thread.
 *
 * Codes used by the post operations: buttons Left 1, Middle 2, Right 4 (a button mask is
 * their sum); modifiers Control 1, Shift 2, Alt 4; keys are Qt key codes, with codes of keys
 * that have no character folded to 0x1000 plus their lowest byte. The wheel delta is in
 * eighths of a degree, 120 for one notch, positive away from the user.
 *
 * @code
 * auto backend = std::make_shared<MyRenderer>();
 * korvane::KorvaneProxy proxy(backend);
 * korvane::RenderWidget view(&proxy, window);
 * backend->start();
 * proxy.notifyConnected(); // the view starts polling for frames
 * @endcode
 */
class KORVANEPROXY_EXPORT KorvaneProxy
{
public:
    /// One rendered frame: 24-bit RGB, rows from the top, 3 × width bytes per row, no gaps.
    struct Image
    {
        std::vector<unsigned char> data;
        int width = 0;
        int height = 0;
    };

    // The three event sources come first, in this order.
    utils::Delegate onDestroyed;
    utils::Delegate onConnected;
    utils::Delegate onDisconnected;

    /// Forwards to @p backend; a null backend throws std::invalid_argument.
    explicit KorvaneProxy(std::shared_ptr<ProxyBackend> backend);
    /// Runs the onDestroyed callbacks, then tears the proxy down.
    ~KorvaneProxy();

    KorvaneProxy(const KorvaneProxy &) = delete;
    KorvaneProxy &operator=(const KorvaneProxy &) = delete;

    /// Runs the onConnected callbacks; whether the proxy is connected is the backend's answer.
    void notifyConnected();
    /// Runs the onDisconnected callbacks.
    void notifyDisconnected();

    /// Whether frames can come now.
    bool isConnected() const;
    /// Lets the backend handle what was posted; called once per poll after getCurrentImage().
    void processEvents() const;
    /// The newest frame (null if none) and its id; an unchanged id means nothing new.
    std::pair<std::shared_ptr<Image>, int> getCurrentImage() const;
    /// The size of the view; later frames come at this size.
    void postResize(int width, int height);
    void postMouseDownEvent(int x, int y, int button, int buttons, int modifiers);
    void postMouseUpEvent(int x, int y, int button, int buttons, int modifiers);
    void postMouseMotionEvent(int x, int y, int buttons, int modifiers);
    void postWheelBeginEvent(int x, int y, int modifiers);
    void postWheelMotionEvent(int x, int y, int modifiers, int delta);
    void postWheelEndEvent(int x, int y, int modifiers);
    void postKeyPressEvent(int x, int y, int key, int modifiers);
    void postKeyReleaseEvent(int x, int y, int key, int modifiers);
    /// The parts inside the rectangle with corners (x1, y1) and (x2, y2), normalised to 0..1
    /// with y upward; the names are listed in the values, the keys carry no meaning here.
    std::map<std::string, std::vector<std::string>> partsInsideRectangle(float x1, float y1,
                                                                         float x2, float y2) const;

private:
    std::shared_ptr<ProxyBackend> m_backend;
};

/**
 * @brief What renders behind a KorvaneProxy and receives its input.
 *
 * Each operation of KorvaneProxy calls the function of the same name here with the same
 * arguments and passes its result, and anything it throws, through unchanged. Every function
 * has a default: isConnected() answers false, getCurrentImage() gives no frame and id 0,
 * partsInsideRectangle() names nothing, and the others do nothing.
 *
 * Positions are in the widget's device-independent pixels with the origin at the bottom-left
 * corner; see KorvaneProxy for the codes of buttons, modifiers and keys.
 */
class KORVANEPROXY_EXPORT ProxyBackend
{
public:
    ProxyBackend() = default;
    virtual ~ProxyBackend();

    ProxyBackend(const ProxyBackend &) = delete;
    ProxyBackend &operator=(const ProxyBackend &) = delete;

    virtual bool isConnected();
    virtual void processEvents();
    virtual std::pair<std::shared_ptr<KorvaneProxy::Image>, int> getCurrentImage();
    virtual void postResize(int width, int height);
    virtual void postMouseDownEvent(int x, int y, int button, int buttons, int modifiers);
    virtual void postMouseUpEvent(int x, int y, int button, int buttons, int modifiers);
    virtual void postMouseMotionEvent(int x, int y, int buttons, int modifiers);
    virtual void postWheelBeginEvent(int x, int y, int modifiers);
    virtual void postWheelMotionEvent(int x, int y, int modifiers, int delta);
    virtual void postWheelEndEvent(int x, int y, int modifiers);
    virtual void postKeyPressEvent(int x, int y, int key, int modifiers);
    virtual void postKeyReleaseEvent(int x, int y, int key, int modifiers);
    virtual std::map<std::string, std::vector<std::string>>
    partsInsideRectangle(float x1, float y1, float x2, float y2);
};

} // namespace korvane

#endif // KORVANE_KORVANEPROXY_H
