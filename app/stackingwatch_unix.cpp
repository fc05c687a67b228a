// The X display's stacking, watched on a connection of its own: the root window's structure
// events say when a program maps or restacks a top-level window. Only where no window manager
// runs: one that does keeps a window asking to stay on top above the others itself.
#include "stackingwatch.h"

#include <QDebug>
#include <QGuiApplication>
#include <QSocketNotifier>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace {

// Owns the connection create() opened and closes it in the destructor. The notifier wakes the GUI
// thread's event loop when the display sends something, so no thread of its own is needed.
class XcbStackingWatch : public StackingWatch
{
public:
    XcbStackingWatch(xcb_connection_t *connection, xcb_window_t root)
        : m_connection(connection)
        , m_notifier(xcb_get_file_descriptor(connection), QSocketNotifier::Read)
    {
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, root, XCB_CW_EVENT_MASK, &mask);
        // xcb only buffers requests; unflushed, the event mask might never reach the display and
        // no event would come.
        xcb_flush(m_connection);
        connect(&m_notifier, &QSocketNotifier::activated, this, &XcbStackingWatch::readEvents);
    }
    ~XcbStackingWatch() override { xcb_disconnect(m_connection); }

    // If the raise changes the order, the display reports it on this connection too, so
    // windowRestacked may name the raised window itself. A receiver that raises in answer must
    // tell its own window from others.
    void raise(quintptr window) override
    {
        const uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(m_connection, xcb_window_t(window), XCB_CONFIG_WINDOW_STACK_MODE, &above);
        xcb_flush(m_connection);
    }

private:
    void readEvents()
    {
        // Empties the whole queue: one read of the socket may bring several events, and the
        // notifier tells only of new data on the socket, not of events xcb already holds. Each
        // event is the caller's to free.
        while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
            handle(event);
            std::free(event);
        }
        if (xcb_connection_has_error(m_connection)) {
            qWarning().noquote() << "window stacking: the connection to the display was lost; the operator window"
                                    " is no longer raised above other windows";
            // A closed socket stays readable, so an enabled notifier would fire without end.
            m_notifier.setEnabled(false);
        }
    }

    void handle(const xcb_generic_event_t *event)
    {
        // The top bit marks an event another client sent with SendEvent; without it the type
        // compares equal: 0x93 becomes 0x13, which is XCB_MAP_NOTIFY (19).
        switch (event->response_type & ~0x80) {
        case XCB_MAP_NOTIFY: {
            const auto *map = reinterpret_cast<const xcb_map_notify_event_t *>(event);
            if (!map->override_redirect)
                emit windowRestacked(map->window);
            break;
        }
        // Also comes for a plain move or resize, so windowRestacked does not prove that the order
        // changed.
        case XCB_CONFIGURE_NOTIFY: {
            const auto *configure = reinterpret_cast<const xcb_configure_notify_event_t *>(event);
            if (!configure->override_redirect)
                emit windowRestacked(configure->window);
            break;
        }
        // This event carries no override_redirect field, so nothing is filtered here.
        case XCB_CIRCULATE_NOTIFY:
            emit windowRestacked(reinterpret_cast<const xcb_circulate_notify_event_t *>(event)->window);
            break;
        default:
            break;
        }
    }

    xcb_connection_t *m_connection;
    QSocketNotifier m_notifier;
};

// A window manager names its check window on the root (the convention every current one
// follows).
bool windowManagerRuns(xcb_connection_t *connection, xcb_window_t root)
{
    static const char name[] = "_NET_SUPPORTING_WM_CHECK";
    // The 1 asks for the atom only if it exists already, so the test does not create it. No atom
    // means no program has ever named a check window here.
    xcb_intern_atom_reply_t *atom =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, std::strlen(name), name), nullptr);
    if (!atom)
        return false;
    const xcb_atom_t check = atom->atom;
    std::free(atom);
    if (check == XCB_ATOM_NONE)
        return false;
    // Atoms outlive the programs that made them, so the property itself must be there. One of a
    // type other than WINDOW comes back with length 0 and counts as no manager.
    xcb_get_property_reply_t *property = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, root, check, XCB_ATOM_WINDOW, 0, 1), nullptr);
    const bool runs = property && xcb_get_property_value_length(property) > 0;
    std::free(property);
    return runs;
}

} // namespace

std::unique_ptr<StackingWatch> StackingWatch::create()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    int screenNumber = 0;
    xcb_connection_t *connection = xcb_connect(nullptr, &screenNumber);
    // xcb_connect() returns an object even when it fails, and that one has to be disconnected as
    // well.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        qWarning().noquote() << "window stacking: cannot open the display; the operator window is not kept above"
                                " other windows";
        return nullptr;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // Steps to the screen the display name selects: for ":0.1" screenNumber is 1, one step. Past
    // the last screen rem is 0 and data must not be read.
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    // Tested once, here: a window manager started later does not end the watch.
    if (!screens.rem || windowManagerRuns(connection, screens.data->root)) {
        xcb_disconnect(connection);
        return nullptr;
    }
    return std::unique_ptr<StackingWatch>(new XcbStackingWatch(connection, screens.data->root));
}
