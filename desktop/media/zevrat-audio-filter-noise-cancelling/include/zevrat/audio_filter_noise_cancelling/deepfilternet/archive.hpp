#pragma once

// The deep filter's model file, `deepfilternet.tar.gz`: a gzip-compressed tar
// archive holding the three networks (`enc.onnx`, `erb_dec.onnx`,
// `df_dec.onnx`), their configuration (`config.ini`) and the model's
// identifier (`version.txt`). Entries are taken by the last component of
// their path (slash or backslash), exactly and case-sensitively, so they may
// lie in a folder; any other entry, a folder among them, is skipped with a
// warning. The load checks nothing about what it found: a missing part stays
// empty and the network set-up fails on it.

#include <zevrat/base/result.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zevrat::audio_filter_noise_cancelling::deepfilternet {

// Named sections of key/value pairs, values kept as the text after the key's
// separator. Sections and keys are looked up by their exact names.
class IniDocument {
public:
    using Section = std::map<std::string, std::string, std::less<>>;

    // Errors: "stream did not contain valid UTF-8", or the line of the first
    // line that is not a section, a key and value or a comment.
    static Result<IniDocument> parse(std::string_view text);

    Section const* section(std::string_view name) const;
    bool empty() const { return m_sections.empty(); }
    // For tests and the set-up's own documents.
    void set(std::string const& section, std::string const& key, std::string value);

private:
    std::map<std::string, Section, std::less<>> m_sections;
};

// The configuration's values. Unsigned values are decimal digits with an
// optional leading '+'; floats are decimal numbers read as 32 bits.
// Errors: "cannot parse integer from empty string", "invalid digit found in
// string", "number too large to fit in target type"; "cannot parse float from
// empty string", "invalid float literal".
Result<std::uint64_t> parse_unsigned(std::string_view text);
Result<float> parse_float(std::string_view text);

struct DeepFilterNetArchive {
    IniDocument config;
    std::vector<std::byte> encoder_onnx;
    std::vector<std::byte> erb_decoder_onnx;
    std::vector<std::byte> df_decoder_onnx;

    // Decodes `bytes` entry by entry, never holding the whole archive
    // decompressed. Errors, each over the reader's own: "Could not extract
    // models from tar file.", "Could not open model tar entry.", "Could not
    // load config from tar file.", "Could not read version.txt"; a network
    // entry that cannot be read gives the reader's error alone.
    static Result<DeepFilterNetArchive> load(std::span<std::byte const> bytes);
};

}
