/* A window that drags the files named on its command line, as a GTK file manager does.
 * Each request for the drag's data prints "data-get" on stdout. With --answer-once
 * as the first argument, only the first request of each drag gets the files; later
 * ones are refused. */
#include <gtk/gtk.h>

#include <stdio.h>
#include <string.h>

static gchar **uris;
static gboolean answer_once;
static int answered;

static void drag_begin(GtkWidget *widget, GdkDragContext *context, gpointer user)
{
    (void)widget;
    (void)context;
    (void)user;
    answered = 0;
}

static void data_get(GtkWidget *widget, GdkDragContext *context, GtkSelectionData *data, guint info, guint time,
                     gpointer user)
{
    (void)widget;
    (void)context;
    (void)info;
    (void)time;
    (void)user;
    printf("data-get\n");
    fflush(stdout);
    if (answer_once && answered++ > 0)
        return;
    gtk_selection_data_set_uris(data, uris);
}

int main(int argc, char **argv)
{
    gtk_init(&argc, &argv);
    int first = 1;
    if (argc > 1 && strcmp(argv[1], "--answer-once") == 0) {
        answer_once = TRUE;
        first = 2;
    }
    uris = g_new0(gchar *, argc);
    for (int i = first; i < argc; ++i)
        uris[i - first] = g_filename_to_uri(argv[i], NULL, NULL);

    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "GTK drag source");
    gtk_window_set_default_size(GTK_WINDOW(window), 240, 240);
    gtk_window_move(GTK_WINDOW(window), 40, 40);
    GtkWidget *box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window), box);
    GtkTargetEntry target = {"text/uri-list", 0, 0};
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY | GDK_ACTION_MOVE);
    g_signal_connect(box, "drag-begin", G_CALLBACK(drag_begin), NULL);
    g_signal_connect(box, "drag-data-get", G_CALLBACK(data_get), NULL);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
