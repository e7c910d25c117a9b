/*
 * Turns an SVG map into PNG bytes. When built with librsvg, the first request loads librsvg,
 * cairo, GObject and GLib and binds the needed functions into one process-wide table. pngFromSvg
 * then draws the document onto a cairo image surface at its intrinsic pixel size and streams the
 * encoded PNG into a string. Without librsvg, pngBuilt reports false and pngFromSvg always throws.
 */
#include "map/map_png.h"

#include <stdexcept>

#include "map/grid_map.h"

#ifdef GEOIDBATCH_WITH_RSVG

#include <cmath>
#include <mutex>

#include <cairo.h>
#include <librsvg/rsvg.h>

#include "io/platform.h"

namespace geoidbatch {

namespace {

// The members carry the libraries' own names and types.
struct RsvgApi {
    // Filled by loadRsvg; when loadRsvg returns instead of throwing, every pointer here is set.
    decltype(&::rsvg_handle_new_from_data) rsvg_handle_new_from_data;
    decltype(&::rsvg_handle_get_intrinsic_size_in_pixels) rsvg_handle_get_intrinsic_size_in_pixels;
    decltype(&::rsvg_handle_render_document) rsvg_handle_render_document;
    decltype(&::cairo_image_surface_create) cairo_image_surface_create;
    decltype(&::cairo_create) cairo_create;
    decltype(&::cairo_destroy) cairo_destroy;
    decltype(&::cairo_surface_destroy) cairo_surface_destroy;
    decltype(&::cairo_surface_write_to_png_stream) cairo_surface_write_to_png_stream;
    decltype(&::g_object_unref) g_object_unref;
    decltype(&::g_error_free) g_error_free;
};

// A library that failed to load yields a null function, so a missing library is reported the same
// way as a missing symbol. The boolean result lets the caller chain binds with && and stop at the
// first miss.
template <typename Function>
bool bind(void* library, const char* name, Function& function) {
    function = library != nullptr ? reinterpret_cast<Function>(sharedLibrarySymbol(library, name)) : nullptr;
    return function != nullptr;
}

// std::call_once makes concurrent first callers wait for a single load. The table and the failure
// message are static, so every later call either rethrows the same message or returns the same
// table without loading again.
const RsvgApi& loadRsvg() {
    static RsvgApi api;
    static std::string failure;
    static std::once_flag once;
    std::call_once(once, [] {
        char reason[512] = {};
        // Only librsvg's own load failure quotes `reason`. A failure to load any of the other
        // three libraries surfaces as a failed bind instead.
        void* rsvg = loadSharedLibrary("librsvg-2.so.2", reason, sizeof reason);
        if (rsvg == nullptr) {
            failure = std::string("librsvg is not installed (") + reason + ")";
            return;
        }
        void* cairo = loadSharedLibrary("libcairo.so.2", reason, sizeof reason);
        void* gobject = loadSharedLibrary("libgobject-2.0.so.0", reason, sizeof reason);
        void* glib = loadSharedLibrary("libglib-2.0.so.0", reason, sizeof reason);
        const bool bound =
            bind(rsvg, "rsvg_handle_new_from_data", api.rsvg_handle_new_from_data) &&
            bind(rsvg, "rsvg_handle_get_intrinsic_size_in_pixels", api.rsvg_handle_get_intrinsic_size_in_pixels) &&
            bind(rsvg, "rsvg_handle_render_document", api.rsvg_handle_render_document) &&
            bind(cairo, "cairo_image_surface_create", api.cairo_image_surface_create) &&
            bind(cairo, "cairo_create", api.cairo_create) && bind(cairo, "cairo_destroy", api.cairo_destroy) &&
            bind(cairo, "cairo_surface_destroy", api.cairo_surface_destroy) &&
            bind(cairo, "cairo_surface_write_to_png_stream", api.cairo_surface_write_to_png_stream) &&
            bind(gobject, "g_object_unref", api.g_object_unref) && bind(glib, "g_error_free", api.g_error_free);
        // An empty failure string marks success, and that is what the check after call_once tests.
        if (!bound) failure = "the librsvg installed lacks a function this program needs (2.52 or later draws maps)";
    });
    if (!failure.empty()) throw std::runtime_error(failure);
    return api;
}

// Write callback for cairo_surface_write_to_png_stream. `closure` is the string that pngFromSvg
// passes, and chunks are appended in the order cairo emits them; the callback never reports an
// error.
cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

// This only says librsvg was compiled in; whether it is installed is known only when pngFromSvg
// first runs.
bool pngBuilt() { return true; }

// loadRsvg() returns only when it found every function, which the analyzer cannot follow
// through its once-only initialisation.
// NOLINTBEGIN(clang-analyzer-core.CallAndMessage)
std::string pngFromSvg(const std::string& svg) {
    const RsvgApi& api = loadRsvg();
    GError* error = nullptr;
    RsvgHandle* handle = api.rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error);
    // Captures by reference, so it sees an error set by any later call. It frees the GError and
    // the handle before returning the exception, so each throw releases what it holds.
    const auto fail = [&](const char* what) {
        std::string message =
            std::string("librsvg cannot ") + what + (error != nullptr ? ": " + std::string(error->message) : "");
        if (error != nullptr) api.g_error_free(error);
        if (handle != nullptr) api.g_object_unref(handle);
        return std::runtime_error(message);
    };
    if (handle == nullptr) throw fail("read the map");
    double width = 0;
    double height = 0;
    if (!api.rsvg_handle_get_intrinsic_size_in_pixels(handle, &width, &height)) throw fail("size the map");
    // Fractional sizes round up so nothing is cropped: a 300.2 by 150 map gets a 301 by 150
    // surface.
    const int pixelsWide = static_cast<int>(std::ceil(width));
    const int pixelsHigh = static_cast<int>(std::ceil(height));
    cairo_surface_t* surface = api.cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixelsWide, pixelsHigh);
    cairo_t* cairo = api.cairo_create(surface);
    const RsvgRectangle viewport{0, 0, static_cast<double>(pixelsWide), static_cast<double>(pixelsHigh)};
    const bool drawn = api.rsvg_handle_render_document(handle, cairo, &viewport, &error);
    std::string png;
    // Encoding is skipped when drawing failed. The context and surface are destroyed before any
    // throw, because the fail lambda releases only the handle and the error.
    const bool written =
        drawn && api.cairo_surface_write_to_png_stream(surface, appendBytes, &png) == CAIRO_STATUS_SUCCESS;
    api.cairo_destroy(cairo);
    api.cairo_surface_destroy(surface);
    if (!drawn) throw fail("draw the map");
    if (!written) throw fail("encode the PNG");
    // On success the error stayed null, so only the handle needs releasing.
    api.g_object_unref(handle);
    return png;
}
// NOLINTEND(clang-analyzer-core.CallAndMessage)

}  // namespace geoidbatch

#else

namespace geoidbatch {

bool pngBuilt() { return false; }

std::string pngFromSvg(const std::string&) {
    throw std::runtime_error("this geoidbatch was built without librsvg, which draws PNG; write .svg or .html");
}

}  // namespace geoidbatch

#endif
