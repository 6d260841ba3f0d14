/*
 * Turns the bytes of a tar, plain or gzip-compressed, into three ONNX byte buffers and a parsed
 * INI document, all held in memory. The load walks the entries in tar order, tells them apart by
 * the last component of their path and hands the config text to the INI parser, which checks the
 * UTF-8 and fills the document through a C callback. Entries may come in any order, and an absent
 * one is not reported here: its member stays empty. The two number parsers stand apart from the
 * load and work on single values as text.
 */
#include <zevrat/audio_filter_noise_cancelling/deepfilternet/archive.hpp>

#include "inference_log.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/base/text.hpp>

#include <archive.h>
#include <archive_entry.h>
#include <ini.h>

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

namespace zevrat::audio_filter_noise_cancelling::deepfilternet {

namespace {

    // Decodes each sequence instead of only matching bit patterns, because the last check needs
    // the code point. An empty text is valid, and so is a NUL byte.
    bool valid_utf8(std::string_view text)
    {
        auto const* s = reinterpret_cast<unsigned char const*>(text.data());
        std::size_t const n = text.size();
        for (std::size_t i = 0; i < n;) {
            unsigned char const c = s[i];
            std::size_t length;
            std::uint32_t code;
            if (c < 0x80) {
                ++i;
                continue;
            } else if ((c & 0xE0) == 0xC0) {
                length = 2;
                code = c & 0x1Fu;
            } else if ((c & 0xF0) == 0xE0) {
                length = 3;
                code = c & 0x0Fu;
            } else if ((c & 0xF8) == 0xF0) {
                length = 4;
                code = c & 0x07u;
            } else {
                return false;
            }
            // A sequence cut off by the end of the text is refused here, before its continuation
            // bytes are read.
            if (i + length > n)
                return false;
            for (std::size_t k = 1; k < length; ++k) {
                if ((s[i + k] & 0xC0) != 0x80)
                    return false;
                code = (code << 6) | (s[i + k] & 0x3Fu);
            }
            // Overlong forms, surrogates and values past U+10FFFF.
            std::uint32_t const least[] = { 0, 0, 0x80, 0x800, 0x10000 };
            // The table is indexed by sequence length. The bytes C0 AF decode to 0x2F, less than
            // the 0x80 that two bytes must reach, so they are refused.
            if (code < least[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
                return false;
            i += length;
        }
        return true;
    }

    Error utf8_error()
    {
        return Error("stream did not contain valid UTF-8");
    }

    // inih calls this for each key, with user pointing at the IniDocument being filled. Returning
    // 0 would count as an error on that line.
    int ini_handler(void* user, char const* section, char const* name, char const* value)
    {
        // A section header alone calls with no name when INI_CALL_HANDLER_ON_NEW_SECTION is set.
        if (!name)
            return 1;
        static_cast<IniDocument*>(user)->set(section, name, value ? value : "");
        return 1;
    }

    // "a/b.onnx" gives "b.onnx" and "dir/" gives "dir"; a path of separators alone gives an empty
    // view. The result points into the storage of the argument.
    std::string_view last_component(std::string_view path)
    {
        while (!path.empty() && (path.back() == '/' || path.back() == '\\'))
            path.remove_suffix(1);
        auto const slash = path.find_last_of("/\\");
        return slash == std::string_view::npos ? path : path.substr(slash + 1);
    }

    struct ArchiveFree {
        void operator()(::archive* a) const { archive_read_free(a); }
    };

    // libarchive owns the text and drops it with the reader, so this has to be called before the
    // reader is freed.
    Error reader_error(::archive* a)
    {
        char const* text = archive_error_string(a);
        return Error(text ? text : "unknown archive error");
    }

    // Reads the entry whose header was read last. A count of 0 marks its end; a negative one
    // discards what was gathered so far.
    Result<std::string> read_entry(::archive* a)
    {
        std::string content;
        char block[65536];
        for (;;) {
            auto const count = archive_read_data(a, block, sizeof block);
            if (count < 0)
                return reader_error(a);
            if (count == 0)
                return content;
            content.append(block, static_cast<std::size_t>(count));
        }
    }

    // Appends rather than assigns, so two entries of the same name end up joined in one buffer.
    void append_bytes(std::vector<std::byte>& to, std::string const& content)
    {
        auto const* begin = reinterpret_cast<std::byte const*>(content.data());
        to.insert(to.end(), begin, begin + content.size());
    }

}

Result<IniDocument> IniDocument::parse(std::string_view text)
{
    if (!valid_utf8(text))
        return utf8_error();
    IniDocument document;
    // A string_view need not end in NUL, which the C parser relies on. A NUL inside the text ends
    // the parse there.
    std::string const copy(text);
    int const line = ini_parse_string(copy.c_str(), ini_handler, &document);
    // inih returns the number of the first bad line, or 0 when it met none. One bad line drops the
    // whole document.
    if (line != 0)
        return Error(fmt::format("Invalid INI text at line {}", line));
    return document;
}

// The pointer refers into this document's map, so it must not outlive the document; an absent
// section gives null.
IniDocument::Section const* IniDocument::section(std::string_view name) const
{
    auto it = m_sections.find(name);
    return it == m_sections.end() ? nullptr : &it->second;
}

// Creates the section on first use; a repeated key keeps its last value.
void IniDocument::set(std::string const& section, std::string const& key, std::string value)
{
    m_sections[section][key] = std::move(value);
}

// Takes one optional plus sign and decimal digits. A minus sign, a space or a second plus is an
// invalid digit.
Result<std::uint64_t> parse_unsigned(std::string_view text)
{
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return Error("cannot parse integer from empty string");
    std::uint64_t value = 0;
    bool overflow = false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return Error("invalid digit found in string");
        auto const digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, since the product could wrap. With value 1844674407370955161 a
        // digit 5 just fits and a 6 does not. The loop runs on after an overflow so that a later
        // bad character is still reported as an invalid digit.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            overflow = true;
        else
            value = value * 10 + digit;
    }
    if (overflow)
        return Error("number too large to fit in target type");
    return value;
}

// Checks the whole text against its own grammar before strtof sees it, because strtof would skip
// leading blanks, accept hex and stop quietly at trailing characters.
Result<float> parse_float(std::string_view text)
{
    if (text.empty())
        return Error("cannot parse float from empty string");
    std::string_view body = text;
    if (body.front() == '+' || body.front() == '-')
        body.remove_prefix(1);
    auto const lower = [](std::string_view s) {
        std::string out(s);
        for (auto& c : out)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return out;
    };
    auto const word = lower(body);
    bool const negative = text.front() == '-';
    if (word == "inf" || word == "infinity")
        return negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    if (word == "nan")
        return std::numeric_limits<float>::quiet_NaN();
    // Digits with at most one point, then an optional exponent: no hex, no
    // spaces, no other words.
    std::size_t i = 0;
    std::size_t digits = 0;
    while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i])))
        ++i, ++digits;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i])))
            ++i, ++digits;
    }
    // Digits on both sides of the point count together, so "1." and ".5" pass while a lone point
    // or a lone sign does not.
    if (digits == 0)
        return Error("invalid float literal");
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-'))
            ++i;
        std::size_t exponent_digits = 0;
        while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i])))
            ++i, ++exponent_digits;
        if (exponent_digits == 0)
            return Error("invalid float literal");
    }
    if (i != body.size())
        return Error("invalid float literal");
    std::string const copy(text);
    // Out-of-range values round to infinity or zero, as a 32-bit read does.
    return std::strtof(copy.c_str(), nullptr);
}

Result<DeepFilterNetArchive> DeepFilterNetArchive::load(std::span<std::byte const> bytes)
{
    // Frees the reader on each return below, the early error returns included.
    std::unique_ptr<::archive, ArchiveFree> reader(archive_read_new());
    if (!reader)
        return Error("Could not extract models from tar file.");
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
        return reader_error(reader.get()).context("Could not extract models from tar file.");

    DeepFilterNetArchive result;
    for (;;) {
        ::archive_entry* entry = nullptr;
        int const status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        // libarchive's error codes are negative and fall with severity, so a header read with a
        // mere warning is still used.
        if (status < ARCHIVE_WARN)
            return reader_error(reader.get()).context("Could not open model tar entry.");
        char const* raw_path = archive_entry_pathname(entry);
        std::string const path = raw_path ? raw_path : "";
        bool const folder = archive_entry_filetype(entry) == AE_IFDIR;
        // A path that cannot be decoded as text matches no name.
        auto const name = folder || !raw_path || !valid_utf8(path) ? std::string_view() : last_component(path);
        // The name is a view into the path string, which has to live until the end of the loop
        // body. Folders have an empty name and so end in the warning branch.
        if (name == "enc.onnx" || name == "erb_dec.onnx" || name == "df_dec.onnx") {
            ZV_TRY(auto content, read_entry(reader.get()));
            auto& target = name == "enc.onnx" ? result.encoder_onnx
                : name == "erb_dec.onnx"      ? result.erb_decoder_onnx
                                              : result.df_decoder_onnx;
            append_bytes(target, content);
        } else if (name == "config.ini") {
            ZV_TRY(auto content, read_entry(reader.get()), "Could not load config from tar file.");
            // A later config.ini replaces an earlier one, unlike the ONNX buffers, which grow.
            ZV_TRY(result.config, IniDocument::parse(content), "Could not load config from tar file.");
        } else if (name == "version.txt") {
            ZV_TRY(auto content, read_entry(reader.get()), "Could not read version.txt");
            if (!valid_utf8(content))
                return utf8_error().context("Could not read version.txt");
            ZV_DEBUG(inference_log_target, "Loading model with id: {}", content);
        } else {
            ZV_WARN(inference_log_target, "Found non-matching item in model tar file: {}", quoted_text(path));
        }
    }
    return result;
}

}
