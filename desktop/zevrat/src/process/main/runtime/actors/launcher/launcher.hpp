#pragma once

// Hands files, folders and web addresses to the desktop. Every program is
// started from an argument list, never through a shell: `xdg-open`, looked
// up on PATH, and the file manager's `org.freedesktop.FileManager1` service
// on the session bus. `xdg-open` is started detached, in a session of its
// own, and nothing waits for it or for the program it opens (without a
// desktop it runs the browser itself, which may stay for hours): a call
// returns once the program runs, and fails only when it could not be
// started; how it ends is not known here. The plain functions block for the
// start, the file manager's answer and the path's resolution, so callers on
// the runtime use the `_task` forms, which run them on the blocking pool.
// Nothing is logged here; the caller reports a failure in its own words.
//
// Page text reaches `open_url`, so it opens only http and https addresses: a
// `file:` link in a project would otherwise start local files. An empty path
// or address is refused, and a path that begins with "-" is passed as
// "./" + path so that no program reads it as an option.

#include <zevrat/base/result.hpp>

#include <asio/awaitable.hpp>

#include <filesystem>
#include <string>

namespace zevrat::process::main::runtime::actors::launcher {

// Shows the file in a file-manager window, selected: the canonical path goes
// to `ShowItems`; without that service, `xdg-open` opens the folder that
// holds it. A file that cannot be resolved (gone) fails before anything is
// started. "Failed to open file in folder" when `xdg-open` cannot be started.
Result<void> open_file_in_folder(std::filesystem::path const& path);

// Opens the folder with `xdg-open`, the path unresolved. "Failed to open
// folder" when it cannot be started.
Result<void> open_folder(std::filesystem::path const& path);

// Opens an http or https address with the default browser, the text passed
// unchanged. Anything else fails with "Refusing to open a URL that is not
// http or https: " and the text.
Result<void> open_url(std::string const& url);

// The same on the runtime's blocking pool; the first two add the context
// "Failed to open file in folder" or "Failed to open folder".
asio::awaitable<Result<void>> open_file_in_folder_task(std::filesystem::path path);
asio::awaitable<Result<void>> open_folder_task(std::filesystem::path path);
asio::awaitable<Result<void>> open_url_task(std::string url);

// Whether `url`'s scheme is http or https (letters in any case).
bool is_web_url(std::string_view url);

// The file: URI of an absolute path, every byte but the unreserved ones and
// "/" percent-encoded.
std::string file_uri(std::filesystem::path const& absolute);

}
