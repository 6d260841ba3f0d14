#include <zevrat/net/http_client.hpp>

#include <zevrat/rt/runtime.hpp>

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace zevrat::net {

namespace {

    struct EasyFree {
        void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
    };
    struct ListFree {
        void operator()(curl_slist* list) const { curl_slist_free_all(list); }
    };
    struct FileClose {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    using EasyPtr = std::unique_ptr<CURL, EasyFree>;
    using ListPtr = std::unique_ptr<curl_slist, ListFree>;
    using FilePtr = std::unique_ptr<std::FILE, FileClose>;

    bool equals_ignoring_case(std::string_view a, std::string_view b)
    {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
            auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
            return lower(x) == lower(y);
        });
    }

    bool is_token_char(unsigned char c)
    {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            return true;
        return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
    }

    std::string_view trim(std::string_view text)
    {
        auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
        while (!text.empty() && is_space(text.front()))
            text.remove_prefix(1);
        while (!text.empty() && is_space(text.back()))
            text.remove_suffix(1);
        return text;
    }

    // curl_global_init is not safe to race with itself or with a first
    // curl_easy_init on another thread: done once for the process.
    //
    // OpenSSL would otherwise free its state in an exit handler while a
    // transfer still runs on a thread nobody joins (the analytics sender has
    // no shut-down): that transfer then crashes the exiting process. Asked
    // for before curl's own first use of OpenSSL; it does nothing once
    // OpenSSL has been set up elsewhere in the process.
    Result<void> initialise_curl()
    {
        static CURLcode const code = [] {
            (void)OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
            return curl_global_init(CURL_GLOBAL_DEFAULT);
        }();
        if (code != CURLE_OK)
            return Error(fmt::format("Failed to initialise libcurl: {}", curl_easy_strerror(code)));
        return {};
    }

    // One request sent on one address: the first, or one a redirect led to.
    struct Hop {
        Method method = Method::Get;
        std::string url;
        bool with_body = false;
        // False once the request has left its own origin.
        bool caller_headers = true;
    };

    // What the callbacks of one hop share. Lives on the stack of `perform_hop`
    // for the whole exchange.
    struct Transfer {
        Request const& request;
        Response response;
        // The request body: a text, or a file read as it is sent.
        std::string_view text_body;
        std::FILE* file_body = nullptr;
        std::uint64_t body_length = 0;
        std::uint64_t body_offset = 0;
        // The first failure of our own, which wins over curl's code.
        std::optional<Error> failure;
        std::uint64_t received = 0;
        // Whether a redirect answer ends this hop (to be followed) instead of
        // being the answer.
        bool follow = false;
        long status = 0;
        // Whether the headers of the answer whose status line came last are
        // complete.
        bool headers_done = false;
        // Set when the headers of a redirect to follow are complete.
        std::optional<std::string> location;
    };

    bool is_redirect(long status)
    {
        return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    }

    size_t on_header(char* data, size_t size, size_t count, void* user)
    {
        auto& transfer = *static_cast<Transfer*>(user);
        std::string_view line(data, size * count);
        // Each response of the exchange (a 100 Continue, the final one)
        // starts with its status line: only the last one's headers are kept.
        if (line.starts_with("HTTP/")) {
            transfer.response.headers.clear();
            transfer.headers_done = false;
            auto space = line.find(' ');
            transfer.status = space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
            return size * count;
        }
        if (trim(line).empty()) {
            transfer.headers_done = true;
            // The end of a response's headers: a redirect to follow stops
            // here, before its body.
            if (transfer.follow && is_redirect(transfer.status)) {
                if (auto location = transfer.response.header("Location"); location && !location->empty()) {
                    transfer.location = std::string(*location);
                    return 0;
                }
            }
            // A body announced above the bound is refused before any of it.
            if (transfer.status >= 200) {
                if (auto length = transfer.response.header("Content-Length")) {
                    auto announced = std::strtoull(std::string(*length).c_str(), nullptr, 10);
                    if (announced > transfer.request.max_body_bytes) {
                        transfer.failure = Error(fmt::format("Response body of {} bytes announced, above the bound of {} bytes",
                            announced, transfer.request.max_body_bytes));
                        return 0;
                    }
                }
            }
            return size * count;
        }
        auto colon = line.find(':');
        if (colon != std::string_view::npos && colon > 0) {
            transfer.response.headers.push_back(
                { std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))) });
        }
        return size * count;
    }

    size_t on_body(char* data, size_t size, size_t count, void* user)
    {
        auto& transfer = *static_cast<Transfer*>(user);
        std::string_view piece(data, size * count);
        if (transfer.received + piece.size() > transfer.request.max_body_bytes) {
            transfer.failure = Error(fmt::format("Response body exceeds {} bytes", transfer.request.max_body_bytes));
            return 0;
        }
        transfer.received += piece.size();
        if (transfer.request.sink) {
            auto written = transfer.request.sink(piece);
            if (!written) {
                transfer.failure = std::move(written).error();
                return 0;
            }
            return piece.size();
        }
        transfer.response.body.append(piece);
        return piece.size();
    }

    size_t on_read(char* buffer, size_t size, size_t count, void* user)
    {
        auto& transfer = *static_cast<Transfer*>(user);
        auto wanted = std::min<std::uint64_t>(size * count, transfer.body_length - transfer.body_offset);
        if (wanted == 0)
            return 0;
        if (transfer.file_body) {
            auto n = std::fread(buffer, 1, wanted, transfer.file_body);
            if (n == 0) {
                // The file shrank under us, or the read failed: a short body
                // would hang the peer waiting for the announced length.
                transfer.failure = std::ferror(transfer.file_body)
                    ? Error::from_errno("Failed to read request body file", errno)
                    : Error("Request body file ended before its announced length");
                return CURL_READFUNC_ABORT;
            }
            transfer.body_offset += n;
            return n;
        }
        std::memcpy(buffer, transfer.text_body.data() + transfer.body_offset, wanted);
        transfer.body_offset += wanted;
        return wanted;
    }

    // Rewinds the body when curl sends it again on the same connection.
    int on_seek(void* user, curl_off_t offset, int origin)
    {
        auto& transfer = *static_cast<Transfer*>(user);
        if (origin != SEEK_SET || offset < 0 || std::uint64_t(offset) > transfer.body_length)
            return CURL_SEEKFUNC_CANTSEEK;
        if (transfer.file_body && std::fseek(transfer.file_body, long(offset), SEEK_SET) != 0)
            return CURL_SEEKFUNC_FAIL;
        transfer.body_offset = std::uint64_t(offset);
        return CURL_SEEKFUNC_OK;
    }

    int on_progress(void* user, curl_off_t download_total, curl_off_t, curl_off_t, curl_off_t upload_now)
    {
        auto& transfer = *static_cast<Transfer*>(user);
        if (transfer.request.cancel && transfer.request.cancel->is_cancelled()) {
            transfer.failure = Error("Request cancelled");
            return 1;
        }
        if (transfer.request.progress) {
            Progress progress;
            progress.received = transfer.received;
            if (download_total > 0)
                progress.total = std::uint64_t(download_total);
            progress.sent = std::uint64_t(std::max<curl_off_t>(upload_now, 0));
            auto going = transfer.request.progress(progress);
            if (!going) {
                transfer.failure = std::move(going).error();
                return 1;
            }
        }
        return 0;
    }

    template<typename T> Result<void> set(CURL* handle, CURLoption option, T value)
    {
        auto code = curl_easy_setopt(handle, option, value);
        if (code != CURLE_OK)
            return Error(fmt::format("Failed to set up request: {}", curl_easy_strerror(code)));
        return {};
    }

    bool crosses_origins(Header const& header)
    {
        return equals_ignoring_case(header.name, "Accept") || equals_ignoring_case(header.name, "Accept-Language")
            || equals_ignoring_case(header.name, "User-Agent");
    }

    Result<ListPtr> header_list(Request const& request, Hop const& hop)
    {
        ListPtr list;
        auto append = [&](std::string const& line) -> Result<void> {
            auto* grown = curl_slist_append(list.get(), line.c_str());
            if (!grown)
                return Error("Failed to set up request: out of memory");
            (void)list.release();
            list.reset(grown);
            return {};
        };
        bool has_content_type = false;
        for (auto const& header : request.headers) {
            ZV_TRY_VOID(check_header(header));
            if (!hop.caller_headers && !crosses_origins(header))
                continue;
            has_content_type = has_content_type || equals_ignoring_case(header.name, "Content-Type");
            // "Name:" alone would tell curl to drop the header; "Name;" sends
            // it with an empty value.
            ZV_TRY_VOID(append(header.value.empty() ? header.name + ";" : header.name + ": " + header.value));
        }
        // curl waits up to a second for "100 Continue" before a large body,
        // and gives a POST a form content type of its own: neither is wanted.
        ZV_TRY_VOID(append("Expect:"));
        if (hop.method == Method::Post && !has_content_type)
            ZV_TRY_VOID(append("Content-Type:"));
        return list;
    }

    Result<void> set_timeouts(CURL* handle, Timeouts const& timeouts)
    {
        ZV_TRY_VOID(set(handle, CURLOPT_CONNECTTIMEOUT_MS, long(timeouts.connect ? timeouts.connect->count() : 0)));
        ZV_TRY_VOID(set(handle, CURLOPT_TIMEOUT_MS, long(timeouts.total ? timeouts.total->count() : 0)));
        if (timeouts.low_speed) {
            auto seconds = std::max<long>(1, long((timeouts.low_speed->period.count() + 999) / 1000));
            ZV_TRY_VOID(set(handle, CURLOPT_LOW_SPEED_LIMIT,
                long(std::max<std::uint64_t>(1, timeouts.low_speed->bytes_per_second))));
            ZV_TRY_VOID(set(handle, CURLOPT_LOW_SPEED_TIME, seconds));
        }
        return {};
    }

    struct UrlFree {
        void operator()(CURLU* url) const { curl_url_cleanup(url); }
    };
    using UrlPtr = std::unique_ptr<CURLU, UrlFree>;

    struct Origin {
        std::string scheme;
        std::string host;
        std::string port;
        bool operator==(Origin const&) const = default;
    };

    std::string lowered(std::string text)
    {
        for (auto& c : text)
            c = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
        return text;
    }

    Result<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags = 0)
    {
        char* text = nullptr;
        if (curl_url_get(url, part, &text, flags) != CURLUE_OK || !text)
            return Error("Redirect to a malformed address refused");
        std::string copy(text);
        curl_free(text);
        return copy;
    }

    Result<Origin> origin_of(CURLU* url)
    {
        ZV_TRY(auto scheme, url_part(url, CURLUPART_SCHEME));
        ZV_TRY(auto host, url_part(url, CURLUPART_HOST));
        ZV_TRY(auto port, url_part(url, CURLUPART_PORT, CURLU_DEFAULT_PORT));
        return Origin { lowered(std::move(scheme)), lowered(std::move(host)), std::move(port) };
    }

    // Parses `url`, relative to `base` when one is given.
    Result<UrlPtr> parse_url(std::string const& url, std::string const* base = nullptr)
    {
        UrlPtr parsed(curl_url());
        if (!parsed)
            return Error("Failed to set up request: out of memory");
        if (base && curl_url_set(parsed.get(), CURLUPART_URL, base->c_str(), 0) != CURLUE_OK)
            return Error("URL using bad/illegal format or missing URL");
        auto code = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0);
        if (code == CURLUE_UNSUPPORTED_SCHEME)
            return Error("Unsupported protocol in a redirect");
        if (code != CURLUE_OK)
            return Error("Redirect to a malformed address refused");
        return parsed;
    }

    // Where the answer `status` with `location` to `hop` leads, under the
    // rules of the file's head; `first` is the origin the request was sent to.
    Result<Hop> next_hop(Request const& request, Origin const& first, Hop const& hop, long status, std::string const& location)
    {
        ZV_TRY(auto target, parse_url(location, &hop.url));
        ZV_TRY(auto scheme, url_part(target.get(), CURLUPART_SCHEME));
        scheme = lowered(std::move(scheme));
        if (scheme != "http" && scheme != "https")
            return Error("Unsupported protocol in a redirect");
        ZV_TRY(auto origin, origin_of(target.get()));
        ZV_TRY(auto current_url, parse_url(hop.url));
        ZV_TRY(auto current, origin_of(current_url.get()));
        if (current.scheme == "https" && origin.scheme == "http")
            return Error("Redirect from https to http refused");

        Hop next;
        ZV_TRY(next.url, url_part(target.get(), CURLUPART_URL));
        next.method = hop.method;
        next.with_body = hop.with_body;
        next.caller_headers = hop.caller_headers;
        // What browsers do: 303 asks for a GET, and so do 301 and 302 after
        // a POST; 307 and 308 keep the method and its body.
        if (status == 303 || ((status == 301 || status == 302) && hop.method == Method::Post)) {
            next.method = Method::Get;
            next.with_body = false;
        }
        if (origin != first) {
            if (request.redirects != Redirects::AnyHttps)
                return Error("Redirect to another origin refused");
            if (hop.method != Method::Get || hop.with_body)
                return Error("Redirect of a request with a body to another origin refused");
            if (origin.scheme != "https")
                return Error("Redirect to another origin over http refused");
            next.caller_headers = false;
        }
        return next;
    }

    // One exchange: the answer, or with `Transfer::location` set the
    // redirect that ended it.
    Result<Response> perform_hop(ClientOptions const& options, Request const& request, Hop const& hop,
        std::FILE* file_body, std::uint64_t body_length, bool follow, std::optional<std::string>& location)
    {
        EasyPtr handle(curl_easy_init());
        if (!handle)
            return Error("Failed to set up request: curl_easy_init failed");
        CURL* h = handle.get();

        Transfer transfer { request, {}, {}, nullptr, 0, 0, std::nullopt, 0, follow, 0, false, std::nullopt };
        if (hop.with_body) {
            if (auto const* text = std::get_if<std::string>(&request.body))
                transfer.text_body = *text;
            transfer.file_body = file_body;
            transfer.body_length = body_length;
            if (file_body && std::fseek(file_body, 0, SEEK_SET) != 0)
                return Error::from_errno("Failed to read request body file", errno);
        }

        ZV_TRY(auto headers, header_list(request, hop));
        char error_text[CURL_ERROR_SIZE] = {};

        ZV_TRY_VOID(set(h, CURLOPT_ERRORBUFFER, error_text));
        ZV_TRY_VOID(set(h, CURLOPT_URL, hop.url.c_str()));
        // Only the web's own schemes; redirects are followed by `perform`.
        ZV_TRY_VOID(set(h, CURLOPT_PROTOCOLS_STR, "http,https"));
        ZV_TRY_VOID(set(h, CURLOPT_FOLLOWLOCATION, 0L));
        // Requests run on pool threads: no SIGALRM for name look-ups.
        ZV_TRY_VOID(set(h, CURLOPT_NOSIGNAL, 1L));
        ZV_TRY_VOID(set(h, CURLOPT_SSL_VERIFYPEER, 1L));
        ZV_TRY_VOID(set(h, CURLOPT_SSL_VERIFYHOST, 2L));
        if (options.ca_file) {
            ZV_TRY_VOID(set(h, CURLOPT_CAINFO, options.ca_file->c_str()));
            // The given bundle replaces the system's folder of authorities too.
            ZV_TRY_VOID(set(h, CURLOPT_CAPATH, static_cast<char const*>(nullptr)));
        }
        ZV_TRY_VOID(set_timeouts(h, request.timeouts ? *request.timeouts : options.timeouts));
        ZV_TRY_VOID(set(h, CURLOPT_HTTPHEADER, headers.get()));
        ZV_TRY_VOID(set(h, CURLOPT_HEADERFUNCTION, &on_header));
        ZV_TRY_VOID(set(h, CURLOPT_HEADERDATA, &transfer));
        ZV_TRY_VOID(set(h, CURLOPT_WRITEFUNCTION, &on_body));
        ZV_TRY_VOID(set(h, CURLOPT_WRITEDATA, &transfer));
        ZV_TRY_VOID(set(h, CURLOPT_NOPROGRESS, 0L));
        ZV_TRY_VOID(set(h, CURLOPT_XFERINFOFUNCTION, &on_progress));
        ZV_TRY_VOID(set(h, CURLOPT_XFERINFODATA, &transfer));

        if (hop.method == Method::Get) {
            ZV_TRY_VOID(set(h, CURLOPT_HTTPGET, 1L));
        } else {
            ZV_TRY_VOID(set(h, CURLOPT_READFUNCTION, &on_read));
            ZV_TRY_VOID(set(h, CURLOPT_READDATA, &transfer));
            ZV_TRY_VOID(set(h, CURLOPT_SEEKFUNCTION, &on_seek));
            ZV_TRY_VOID(set(h, CURLOPT_SEEKDATA, &transfer));
            // A file body is read in larger pieces than curl's 64 KiB default:
            // fewer reads and sends for an archive of hundreds of megabytes.
            if (transfer.file_body)
                ZV_TRY_VOID(set(h, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024));
            if (hop.method == Method::Post) {
                ZV_TRY_VOID(set(h, CURLOPT_POST, 1L));
                ZV_TRY_VOID(set(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(transfer.body_length)));
            } else {
                ZV_TRY_VOID(set(h, CURLOPT_UPLOAD, 1L));
                ZV_TRY_VOID(set(h, CURLOPT_INFILESIZE_LARGE, curl_off_t(transfer.body_length)));
            }
        }

        auto code = curl_easy_perform(h);
        if (transfer.failure)
            return std::move(*transfer.failure);
        if (transfer.location) {
            location = std::move(transfer.location);
            transfer.response.status = transfer.status;
            return std::move(transfer.response);
        }
        if (code != CURLE_OK) {
            // libcurl refuses a header line above its bound of 100 KB (a
            // cookie of that size) as if memory had run out.
            if (code == CURLE_OUT_OF_MEMORY && transfer.status != 0 && !transfer.headers_done)
                return Error("The server's answer has a header larger than the 100 KB this client reads");
            std::string_view detail(error_text);
            if (detail.ends_with('\n'))
                detail.remove_suffix(1);
            if (detail.empty())
                return Error(curl_easy_strerror(code));
            return Error(fmt::format("{}: {}", curl_easy_strerror(code), detail));
        }
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        transfer.response.status = status;
        transfer.response.url = hop.url;
        return std::move(transfer.response);
    }

    Result<Response> perform(ClientOptions const& options, Request const& request)
    {
        ZV_TRY_VOID(initialise_curl());
        FilePtr file_body;
        std::uint64_t body_length = 0;
        if (auto const* text = std::get_if<std::string>(&request.body)) {
            body_length = text->size();
        } else if (auto const* file = std::get_if<FileBody>(&request.body)) {
            file_body.reset(std::fopen(file->path.c_str(), "rb"));
            if (!file_body)
                return Error::from_errno(
                    fmt::format("Failed to open request body file {}", file->path.string()), errno);
            std::error_code error;
            auto size = std::filesystem::file_size(file->path, error);
            if (error)
                return Error(fmt::format("Failed to read the size of {}: {}", file->path.string(), error.message()));
            body_length = size;
        }
        bool const has_body = !std::holds_alternative<std::monostate>(request.body);
        if (request.method == Method::Get && has_body)
            return Error("A GET request carries no body");

        Hop hop { request.method, request.url, has_body, true };
        // The first address is checked by curl itself (scheme, form); its
        // origin is what every redirect is measured against.
        std::optional<Origin> first;
        if (auto parsed = parse_url(request.url); parsed) {
            if (auto origin = origin_of(parsed->get()); origin)
                first = std::move(origin).value();
        }
        bool const follow = first && request.max_redirects > 0;
        for (unsigned followed = 0;; ++followed) {
            std::optional<std::string> location;
            ZV_TRY(auto response, perform_hop(options, request, hop, file_body.get(), body_length, follow, location));
            if (!location)
                return response;
            if (followed == request.max_redirects)
                return Error(fmt::format("Number of redirects hit maximum amount ({})", request.max_redirects));
            ZV_TRY(hop, next_hop(request, *first, hop, response.status, *location));
        }
    }

}

std::optional<std::string_view> Response::header(std::string_view name) const
{
    for (auto const& header : headers) {
        if (equals_ignoring_case(header.name, name))
            return std::string_view(header.value);
    }
    return std::nullopt;
}

std::vector<std::string_view> Response::headers_named(std::string_view name) const
{
    std::vector<std::string_view> values;
    for (auto const& header : headers) {
        if (equals_ignoring_case(header.name, name))
            values.emplace_back(header.value);
    }
    return values;
}

ClientOptions ClientOptions::from_environment()
{
    ClientOptions options;
    if (char const* ca_file = std::getenv("ZEVRAT_TLS_CA_FILE"); ca_file && *ca_file)
        options.ca_file = std::filesystem::path(ca_file);
    return options;
}

Result<HttpClient> HttpClient::create(ClientOptions options)
{
    ZV_TRY_VOID(initialise_curl());
    return HttpClient(std::move(options));
}

Result<Response> HttpClient::send_blocking(Request request) const
{
    return perform(m_options, request);
}

asio::awaitable<Result<Response>> HttpClient::send(Request request) const
{
    // The transfer blocks: it runs on the blocking pool, with its own copies
    // of the options and the request.
    auto job = [options = m_options, request = std::move(request)]() { return perform(options, request); };
    co_return co_await rt::spawn_blocking(std::move(job));
}

Result<void> initialise()
{
    return initialise_curl();
}

Result<void> check_header(Header const& header)
{
    if (header.name.empty()
        || !std::all_of(header.name.begin(), header.name.end(), [](char c) { return is_token_char(c); })) {
        // Shown with its control bytes escaped, so the error cannot break a log line.
        std::string shown;
        for (unsigned char c : header.name)
            shown += c < 0x20 || c >= 0x7f ? fmt::format("\\x{:02x}", c) : std::string(1, char(c));
        return Error(fmt::format("Invalid header name: {}", shown));
    }
    for (unsigned char c : header.value) {
        if ((c < 0x20 && c != '\t') || c == 0x7f)
            return Error(fmt::format("Invalid value for header {}", header.name));
    }
    return {};
}

Result<FileSink> FileSink::create(std::filesystem::path path)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return Error::from_errno(fmt::format("Failed to create {}", path.string()), errno);
    return FileSink(std::move(path), file);
}

FileSink::FileSink(FileSink&& other) noexcept
    : m_path(std::move(other.m_path))
    , m_file(std::exchange(other.m_file, nullptr))
    , m_written(other.m_written)
{
}

FileSink& FileSink::operator=(FileSink&& other) noexcept
{
    if (this != &other) {
        if (m_file)
            std::fclose(m_file);
        m_path = std::move(other.m_path);
        m_file = std::exchange(other.m_file, nullptr);
        m_written = other.m_written;
    }
    return *this;
}

FileSink::~FileSink()
{
    if (m_file)
        std::fclose(m_file);
}

BodySink FileSink::sink()
{
    return [this](std::string_view piece) -> Result<void> {
        if (!m_file)
            return Error(fmt::format("Failed to write {}: the file is closed", m_path.string()));
        if (std::fwrite(piece.data(), 1, piece.size(), m_file) != piece.size())
            return Error::from_errno(fmt::format("Failed to write {}", m_path.string()), errno);
        m_written += piece.size();
        return {};
    };
}

Result<void> FileSink::finish()
{
    if (!m_file)
        return {};
    bool const failed = std::ferror(m_file) != 0;
    int const closed = std::fclose(std::exchange(m_file, nullptr));
    if (failed || closed != 0)
        return Error::from_errno(fmt::format("Failed to write {}", m_path.string()), errno);
    return {};
}

}
