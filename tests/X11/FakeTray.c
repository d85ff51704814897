/* A system tray host for the private X server: owns _NET_SYSTEM_TRAY_S0 and
 * takes every icon that asks to dock into a window of its own that is never
 * mapped, so the icons exist without covering anything. Ends with the server. */
#include <xcb/xcb.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The 0 passed as only_if_exists makes the server create a missing atom. Waits for the reply; a
   failed request yields XCB_ATOM_NONE. */
static xcb_atom_t intern(xcb_connection_t *c, const char *name)
{
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, (uint16_t)strlen(name), name), NULL);
    xcb_atom_t atom = reply ? reply->atom : XCB_ATOM_NONE;
    free(reply);
    return atom;
}

/* Only queues the event, so callers flush. With an empty mask the server delivers it to the client
   that created the window. */
static void sendMessage(xcb_connection_t *c, xcb_window_t to, xcb_atom_t type, uint32_t mask, const uint32_t data[5])
{
    xcb_client_message_event_t event;
    memset(&event, 0, sizeof event);
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = to;
    event.type = type;
    memcpy(event.data.data32, data, 5 * sizeof(uint32_t));
    xcb_send_event(c, 0, to, mask, (const char *)&event);
}

int main(void)
{
    int screenNumber = 0;
    xcb_connection_t *c = xcb_connect(NULL, &screenNumber);
    if (xcb_connection_has_error(c))
        return 1;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    /* Steps to the screen that the display name selected; its number also ends the selection name. */
    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next(&screens);
    const xcb_window_t root = screens.data->root;

    char selectionName[32];
    snprintf(selectionName, sizeof selectionName, "_NET_SYSTEM_TRAY_S%d", screenNumber);
    const xcb_atom_t selection = intern(c, selectionName);
    const xcb_atom_t manager = intern(c, "MANAGER");
    const xcb_atom_t opcode = intern(c, "_NET_SYSTEM_TRAY_OPCODE");
    const xcb_atom_t orientation = intern(c, "_NET_SYSTEM_TRAY_ORIENTATION");
    const xcb_atom_t xembed = intern(c, "_XEMBED");

    const xcb_window_t tray = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, tray, root, -100, -100, 24, 24, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, NULL);
    const uint32_t horizontal = 0;
    /* Set before the selection is taken, so a client that finds the owner can already read the
       orientation. */
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, tray, orientation, XCB_ATOM_CARDINAL, 32, 1, &horizontal);
    xcb_set_selection_owner(c, tray, selection, XCB_CURRENT_TIME);
    /* Tells clients already waiting for a tray that this window now owns the selection. */
    const uint32_t announce[5] = {XCB_CURRENT_TIME, selection, tray, 0, 0};
    sendMessage(c, root, manager, XCB_EVENT_MASK_STRUCTURE_NOTIFY, announce);
    xcb_flush(c);

    xcb_generic_event_t *event;
    /* Blocks until an event arrives; NULL means the connection is gone, which ends the loop. */
    while ((event = xcb_wait_for_event(c))) {
        /* The top bit marks events made by SendEvent, as dock requests are: 161 & 0x7f = 33, a
           client message. */
        if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
            const xcb_client_message_event_t *message = (const xcb_client_message_event_t *)event;
            /* SYSTEM_TRAY_REQUEST_DOCK */
            if (message->type == opcode && message->data.data32[1] == 0) {
                const xcb_window_t icon = message->data.data32[2];
                xcb_reparent_window(c, icon, tray, 0, 0);
                /* Mapped but not viewable, because its parent stays unmapped. */
                xcb_map_window(c, icon);
                /* XEMBED_EMBEDDED_NOTIFY, protocol version 0 */
                const uint32_t embedded[5] = {XCB_CURRENT_TIME, 0, 0, tray, 0};
                /* Names the tray as embedder; the empty mask sends this to the icon's own client. */
                sendMessage(c, icon, xembed, XCB_EVENT_MASK_NO_EVENT, embedded);
                xcb_flush(c);
            }
        }
        /* xcb hands over each event as allocated memory, so those that are not dock requests are
           freed here too. */
        free(event);
    }
    xcb_disconnect(c);
    return 0;
}
