#include <zevrat/screen_picker/screen_picker.hpp>

namespace zevrat::screen_picker {

// The picker window needs the native window host, which this build does not
// have yet; the caller reports this as an error result.
Result<std::optional<ScreenPickerSelection>> run(ScreenPickerMode)
{
    return Error("The screen picker is not available in this build");
}

}
