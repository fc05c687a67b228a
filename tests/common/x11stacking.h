// The stacking order of an X display as its users see it: the titles of the mapped top-level
// windows, top-most first (menus and tool tips that bypass the stacking left out).
#pragma once

#include <QString>
#include <QStringList>

#include <xcb/xcb.h>

#include <cstdlib>

inline QStringList viewableTopLevels(const QString &display)
{
    QStringList titles;
    xcb_connection_t *connection = xcb_connect(display.toLocal8Bit().constData(), nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return titles;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_query_tree_reply_t *tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr);
    if (tree) {
        // Bottom-most first, as the server keeps them.
        const xcb_window_t *children = xcb_query_tree_children(tree);
        for (int i = xcb_query_tree_children_length(tree) - 1; i >= 0; --i) {
            xcb_get_window_attributes_reply_t *attributes = xcb_get_window_attributes_reply(
                connection, xcb_get_window_attributes(connection, children[i]), nullptr);
            const bool shown = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE
                && !attributes->override_redirect;
            std::free(attributes);
            if (!shown)
                continue;
            xcb_get_property_reply_t *name = xcb_get_property_reply(
                connection, xcb_get_property(connection, 0, children[i], XCB_ATOM_WM_NAME, XCB_ATOM_ANY, 0, 256), nullptr);
            titles << (name ? QString::fromUtf8(static_cast<const char *>(xcb_get_property_value(name)),
                                                xcb_get_property_value_length(name))
                            : QString());
            std::free(name);
        }
        std::free(tree);
    }
    xcb_disconnect(connection);
    return titles;
}
