#pragma once

// The picker's run with a look inside, for the tests and the benchmark that
// drive its pages: once every window is open, `on_started` gets the windows
// and their views, in `id` order, and may schedule work on the main loop
// that the run turns.

#include <zevrat/base/result.hpp>
#include <zevrat/screen_picker/selection.hpp>

#include <functional>
#include <optional>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace zevrat::screen_picker {

struct PickerPage {
    GtkWidget* window;
    WebKitWebView* view;
};

Result<std::optional<ScreenPickerSelection>> run_picker(
    ScreenPickerMode mode, std::function<void(std::vector<PickerPage> const&)> const& on_started);

}
