/*
 * Decodes the Brotli-compressed PNG icons of WINDOW_ICONS into pixbufs and sets them on a window
 * as one list, only when every one decodes.
 */
#include "window_icon.hpp"

#include "core/asset_table.hpp"

namespace pavon7_shell {

namespace {

GdkPixbuf* load_png(const StoredAsset& entry) {
    auto png = brotli_decompress(entry.stored);
    if (!png) return nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader == nullptr) return nullptr;
    GdkPixbuf* pixbuf = nullptr;
    // The pixbuf exists only after both write and close succeed; it is referenced because the
    // loader owns it and is unreferenced below.
    if (gdk_pixbuf_loader_write(loader, png->data(), png->size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        if (pixbuf != nullptr) g_object_ref(pixbuf);
    } else {
        // Closing after a failed write ends the load before the loader is freed.
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
    return pixbuf;
}

}  // namespace

void set_window_icon(GtkWindow* window) {
    GList* icons = nullptr;
    bool complete = true;
    for (const auto& entry : WINDOW_ICONS.entries) {
        GdkPixbuf* pixbuf = load_png(entry);
        if (pixbuf == nullptr) {
            complete = false;
            break;
        }
        icons = g_list_append(icons, pixbuf);
    }
    // An empty table leaves the window unchanged.
    if (complete && icons != nullptr) gtk_window_set_icon_list(window, icons);
    g_list_free_full(icons, g_object_unref);
}

}  // namespace pavon7_shell
