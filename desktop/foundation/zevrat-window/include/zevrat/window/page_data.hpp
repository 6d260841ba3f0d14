#pragma once

// Where the pages' web engine keeps what pages store (cookies, local
// storage, its caches): in the user's data and cache folders, as the engine
// names them, or in memory only, for this run, when one of those folders is
// not the user's own. Called on the main thread before the first page is
// made; it holds for the process.

namespace zevrat::window {

void keep_page_data_in_memory();

}
