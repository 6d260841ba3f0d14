#pragma once

// The picker page's two texts, built from page/ at build time
// (tools/picker_page.py): the self-contained document and the init script
// with its ###WINDOW_ID### and ###UNIT_MODE### placeholders.

#include <cstdint>
#include <string>
#include <string_view>

namespace zevrat::screen_picker {

std::string_view page_html();
std::string_view page_init_script_template();

// The init script for the window numbered `window_id`; sizes in the toolbar
// are shown in physical pixels.
std::string page_init_script(std::int32_t window_id);

}
