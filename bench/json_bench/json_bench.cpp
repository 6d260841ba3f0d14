// Parses and writes a document shaped like a store snapshot (projects, scenes,
// takes, clips, timeline segments, medias with transcription tokens) with our
// reader and writer, nlohmann-json and simdjson, and prints MB/s side by side.
// Usage: json_bench [megabytes, default 10] [repetitions, default 5]
//
// The allocator keeps freed memory (no trimming, large blocks from the heap):
// otherwise whether a tree's pages go back to the system after each run depends
// on where earlier rows left the heap, and the tree-building rows (ours and
// nlohmann's alike) swing by a factor of three with the order they run in.
// ZEVRAT_BENCH_DEFAULT_MALLOC=1 leaves the allocator as it is.

#include "../common/bench_main.hpp"

#include <zevrat/json/json.hpp>

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <string>

namespace json_bench {

namespace zj = zevrat::json;

// The document's types. Their descriptions follow outside this namespace, in
// the JSON library's, where a specialization of `Describe` has to be declared;
// each names the types it mentions through aliases of its own.

struct Token {
    std::string text;
    double start = 0;
    double end = 0;
};
struct TranscriptionSegment {
    std::vector<Token> tokens;
};
struct Transcription {
    std::vector<TranscriptionSegment> segments;
};
struct Pending {
    // Empty when no progress is known, which is different from a progress of 0.
    std::optional<double> progress;
};
struct Success {
    Transcription transcription;
};
struct Failed {
    std::string error;
};
struct Cancelled { };
// A struct derived from std::variant rather than an alias, so that it is a distinct type with its
// own Describe specialization. The inherited constructors let an alternative convert straight into
// it. A default-constructed value holds Pending, the first alternative.
struct TranscriptionStatus : std::variant<Pending, Success, Failed, Cancelled> {
    using variant::variant;
};
struct Video { };
struct Audio { };
struct MediaKind : std::variant<Video, Audio> {
    using variant::variant;
};
struct Media {
    std::string id;
    MediaKind kind;
    std::string source;
    std::optional<double> duration;
    // Two levels of choice: no status at all, or a status holding one of the four alternatives.
    // The generated store uses only the empty case and Success.
    std::optional<TranscriptionStatus> transcription_status;
    std::optional<std::string> location;
};
struct Clip {
    std::string id;
    std::string media;
    std::string source;
    double start_offset = 0;
    std::optional<double> duration;
};
struct Take {
    std::string id;
    std::optional<std::string> name;
    double started_at = 0;
    std::optional<double> ended_at;
    // Keyed by the clip's own id, which is therefore stored twice, as key and as member.
    // make_store() keeps the two equal, here and in the other IdMap members.
    zj::IdMap<Clip> clips;
};
struct VideoClip {
    std::string scene_id;
    std::string take_id;
    std::string clip_id;
    double clip_start = 0;
    std::optional<std::string> collapse_group_id;
};
// A variant with a single alternative still goes through the tagged description, so a segment's
// kind is handled like the other variants.
struct SegmentKind : std::variant<VideoClip> {
    using variant::variant;
};
struct Segment {
    std::string id;
    double start = 0;
    double duration = 0;
    SegmentKind kind;
    bool edited = false;
    std::int32_t order = 0;
    double created_at = 0;
};
struct SceneTimeline {
    zj::IdMap<Segment> segments;
};
struct Scene {
    std::string id;
    std::string seq;
    std::optional<std::string> name;
    zj::IdMap<Take> takes;
    SceneTimeline timeline;
};
struct Project {
    std::string id;
    std::string name;
    zj::IdMap<Scene> scenes;
    zj::IdMap<Media> medias;
    bool closing = false;
};
struct Store {
    zj::IdMap<Project> projects;
    std::uint32_t patch_sequence = 0;
};

} // namespace json_bench

// Binds the names used in the text to the struct's members. The strings are independent of the C++
// names: this type is called TranscriptionToken here. The reader and writer for the typed Store
// both work from these definitions, so a new member needs a field() entry to take part.
template<> struct zevrat::json::Describe<json_bench::Token> {
    using Token = json_bench::Token;
    static constexpr auto def = record(
        "TranscriptionToken", field("text", &Token::text), field("start", &Token::start), field("end", &Token::end));
};
template<> struct zevrat::json::Describe<json_bench::TranscriptionSegment> {
    using TranscriptionSegment = json_bench::TranscriptionSegment;
    static constexpr auto def = record("TranscriptionSegment", field("tokens", &TranscriptionSegment::tokens));
};
template<> struct zevrat::json::Describe<json_bench::Transcription> {
    using Transcription = json_bench::Transcription;
    static constexpr auto def = record("Transcription", field("segments", &Transcription::segments));
};
template<> struct zevrat::json::Describe<json_bench::TranscriptionStatus> {
    using Pending = json_bench::Pending;
    using Success = json_bench::Success;
    using Failed = json_bench::Failed;
    using Cancelled = json_bench::Cancelled;
    // Alternatives with data list their fields through with_fields, while the empty Cancelled uses
    // unit. The entries follow the order of the variant's alternatives.
    static constexpr auto def = tagged("TranscriptionStatus", "kind",
        with_fields<Pending>("Pending", "", field("progress", &Pending::progress)),
        with_fields<Success>("Success", "", field("transcription", &Success::transcription)),
        with_fields<Failed>("Failed", "", field("error", &Failed::error)), unit<Cancelled>("Cancelled"));
};
template<> struct zevrat::json::Describe<json_bench::MediaKind> {
    using Video = json_bench::Video;
    using Audio = json_bench::Audio;
    static constexpr auto def = tagged("MediaKind", "kind", unit<Video>("Video"), unit<Audio>("Audio"));
};
template<> struct zevrat::json::Describe<json_bench::Media> {
    using Media = json_bench::Media;
    static constexpr auto def = record("Media", field("id", &Media::id), field("kind", &Media::kind),
        field("source", &Media::source), field("duration", &Media::duration),
        field("transcription_status", &Media::transcription_status), field("location", &Media::location));
};
template<> struct zevrat::json::Describe<json_bench::Clip> {
    using Clip = json_bench::Clip;
    static constexpr auto def = record("Clip", field("id", &Clip::id), field("media", &Clip::media),
        field("source", &Clip::source), field("start_offset", &Clip::start_offset), field("duration", &Clip::duration));
};
template<> struct zevrat::json::Describe<json_bench::Take> {
    using Take = json_bench::Take;
    static constexpr auto def = record("Take", field("id", &Take::id), field("name", &Take::name),
        field("started_at", &Take::started_at), field("ended_at", &Take::ended_at), field("clips", &Take::clips));
};
template<> struct zevrat::json::Describe<json_bench::SegmentKind> {
    using VideoClip = json_bench::VideoClip;
    // The member pointers are those of VideoClip, not of SegmentKind, since the variant wrapper
    // has no fields of its own.
    static constexpr auto def = tagged("SceneTimelineSegmentKind", "kind",
        with_fields<VideoClip>("VideoClip", "", field("scene_id", &VideoClip::scene_id),
            field("take_id", &VideoClip::take_id), field("clip_id", &VideoClip::clip_id),
            field("clip_start", &VideoClip::clip_start), field("collapse_group_id", &VideoClip::collapse_group_id)));
};
template<> struct zevrat::json::Describe<json_bench::Segment> {
    using Segment = json_bench::Segment;
    static constexpr auto def = record("SceneTimelineSegment", field("id", &Segment::id),
        field("start", &Segment::start), field("duration", &Segment::duration), field("kind", &Segment::kind),
        field("edited", &Segment::edited), field("order", &Segment::order), field("created_at", &Segment::created_at));
};
template<> struct zevrat::json::Describe<json_bench::SceneTimeline> {
    using SceneTimeline = json_bench::SceneTimeline;
    static constexpr auto def = record("SceneTimeline", field("segments", &SceneTimeline::segments));
};
template<> struct zevrat::json::Describe<json_bench::Scene> {
    using Scene = json_bench::Scene;
    static constexpr auto def = record("Scene", field("id", &Scene::id), field("seq", &Scene::seq),
        field("name", &Scene::name), field("takes", &Scene::takes), field("timeline", &Scene::timeline));
};
template<> struct zevrat::json::Describe<json_bench::Project> {
    using Project = json_bench::Project;
    static constexpr auto def = record("Project", field("id", &Project::id), field("name", &Project::name),
        field("scenes", &Project::scenes), field("medias", &Project::medias), field("closing", &Project::closing));
};
template<> struct zevrat::json::Describe<json_bench::Store> {
    using Store = json_bench::Store;
    static constexpr auto def
        = record("Store", field("projects", &Store::projects), field("patch_sequence", &Store::patch_sequence));
};

namespace json_bench {

namespace {

// Builds an id shaped like a UUID with a letter for its kind. The unsigned multiplication wraps
// and scatters the leading digits: n = 1 gives 9e3779b1 and n = 2 gives 3c6ef362. The tail holds n
// itself, so ids from different n differ even if their first parts are equal. At most 37
// characters are written, well within the buffer.
std::string make_id(char kind, unsigned n)
{
    char buf[48];
    std::snprintf(buf, sizeof buf, "%c%07x-4b1e-4c2a-9f3d-%012x", kind, n * 2654435761u, n);
    return buf;
}

// Adds whole projects until the written text reaches `target_bytes`, so the result can exceed the
// target by up to one project, and a target of 0 gives an empty store. Nothing is random: the same
// target gives the same document. Each project has 6 scenes, 18 takes, 36 clips with a media each,
// 72 timeline segments and 1800 transcription tokens.
Store make_store(std::size_t target_bytes)
{
    // The last two words make the string paths do more than copy plain ASCII: the quotes need
    // escaping and the é is a multi-byte character. The count, 17, is repeated in the modulo that
    // picks a word.
    static char const* words[] = { "so", "today", "we", "are", "going", "to", "look", "at", "the", "timeline", "editor",
        "and", "how", "cuts", "work", "\"quoted\"", "café" };
    Store store;
    unsigned n = 0;
    std::size_t estimate = 0;
    while (estimate < target_bytes) {
        // Braced initializers are evaluated from left to right, so the name sees the `n` already
        // incremented for the id. Parentheses would not promise that order.
        Project project { make_id('p', ++n), "Project " + std::to_string(n), {}, {}, false };
        for (int s = 0; s < 6; ++s) {
            Scene scene { make_id('s', ++n), "a" + std::to_string(s), std::optional<std::string>("Intro"), {}, {} };
            for (int t = 0; t < 3; ++t) {
                Take take { make_id('t', ++n), std::nullopt, 1.7e12 + n, 1.7e12 + n + 30.5, {} };
                for (int c = 0; c < 2; ++c) {
                    // The first media of a take is video, the second audio. The location has
                    // backslashes, each of which must be escaped in JSON. The source id reuses the
                    // number of the media id with another letter.
                    Media media { make_id('m', ++n), MediaKind { c == 0 ? MediaKind(Video {}) : MediaKind(Audio {}) },
                        make_id('x', n), 30.25, std::nullopt, "C:\\Users\\me\\medias\\" + make_id('m', n) + ".mp4" };
                    // Only audio medias get a transcription, 4 segments of 25 tokens, so half of
                    // the medias leave the optional status empty.
                    if (c == 1) {
                        Transcription transcription;
                        for (int g = 0; g < 4; ++g) {
                            TranscriptionSegment segment;
                            for (int k = 0; k < 25; ++k) {
                                // The last token (g = 3, k = 24) starts at 22.5 + 7.2 = 29.7 and
                                // ends at 29.97, inside the media's 30.25. Products such as 3 *
                                // 0.3 are not exact in binary, which gives the number code long
                                // decimals as well as short ones.
                                double start = g * 7.5 + k * 0.3;
                                // Starting from `n` shifts the sequence of words from one media to
                                // the next.
                                segment.tokens.push_back(Token { words[(n + k) % 17], start, start + 0.27 });
                            }
                            transcription.segments.push_back(std::move(segment));
                        }
                        media.transcription_status = TranscriptionStatus { Success { std::move(transcription) } };
                    }
                    // Copies the media's id and source, so it has to be built before the media is
                    // moved into the project.
                    Clip clip { make_id('c', ++n), media.id, media.source, 0.125 * c, 30.25 };
                    take.clips.emplace(clip.id, clip);
                    project.medias.emplace(media.id, std::move(media));
                }
                for (int g = 0; g < 4; ++g) {
                    // Needs the take's clips to be filled and the take not yet moved away, as it
                    // refers to the first clip in the map. The four segments start at 0, 7.5, 15
                    // and 22.5 and cover 30 in a row; each of the three takes adds four such
                    // segments to the same scene.
                    Segment segment { make_id('g', ++n), g * 7.5, 7.5,
                        SegmentKind {
                            VideoClip { scene.id, take.id, take.clips.begin()->first, g * 7.5, std::nullopt } },
                        g % 2 == 0, g, 1.7e12 };
                    scene.timeline.segments.emplace(segment.id, std::move(segment));
                }
                // Moved only now, because the segments above still read the take's id and clips.
                // The scene and the project follow the same pattern: fill the children, then move
                // the parent into its container.
                scene.takes.emplace(take.id, std::move(take));
            }
            project.scenes.emplace(scene.id, std::move(scene));
        }
        store.projects.emplace(project.id, std::move(project));
        // Measures the real size by writing the whole store again after each project. This repeats
        // work, but it happens before the timed runs.
        estimate = zj::to_text(store).size();
    }
    store.patch_sequence = n;
    return store;
}

// Returns the fastest run, since interference from the rest of the system only adds time. With
// zero or negative repetitions `f` is never called and the starting value of 1e30 is returned.
template<typename F> double best_seconds(int repetitions, F&& f)
{
    double best = 1e30;
    for (int i = 0; i < repetitions; ++i) {
        auto start = std::chrono::steady_clock::now();
        f();
        std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        best = std::min(best, elapsed.count());
    }
    return best;
}

// Collects a number from each timed result and is printed at the end, so the compiler cannot drop
// the work as unused.
std::size_t sink = 0;

}

} // namespace json_bench

int ZEVRAT_BENCH_MAIN(int argc, char** argv)
{
    using namespace json_bench;
    // Only the presence of the variable counts; its value is not looked at.
    bool const default_malloc = std::getenv("ZEVRAT_BENCH_DEFAULT_MALLOC") != nullptr;
    if (!default_malloc) {
        // Must come before the store is built, so that these allocations already follow the
        // settings. Up to 1 GiB of free memory may stay at the top of the heap, and blocks under
        // 32 MiB come from the heap instead of their own mappings. Setting these values also turns
        // off glibc's own adjustment of the mapping threshold.
        mallopt(M_TRIM_THRESHOLD, 1 << 30);
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
    }
    // Megabytes are decimal here, 1e6 bytes, as in the MB/s figures. atof gives 0 for text that is
    // not a number, which leads to an empty store.
    double megabytes = argc > 1 ? std::atof(argv[1]) : 10.0;
    int repetitions = argc > 2 ? std::atoi(argv[2]) : 5;
    Store store = make_store(static_cast<std::size_t>(megabytes * 1e6));
    std::string const text = zj::to_text(store);
    double const mb = static_cast<double>(text.size()) / 1e6;
    std::printf("document: %.2f MB (%zu projects), best of %d runs, %s allocator\n\n", mb, store.projects.size(),
        repetitions, default_malloc ? "default" : "non-trimming");

    // Checks both forms of our reader once before timing, so that the timed bodies can dereference
    // their results unchecked. The value tree is kept for the write row below.
    auto ours_value = zj::parse_buffered(text);
    if (!ours_value || !zj::from_text<Store>(text)) {
        std::fprintf(stderr, "our reader failed on the benchmark document\n");
        return 1;
    }
    // Parsed once outside the timing; it serves only as the input of the dump() row.
    nlohmann::json theirs = nlohmann::json::parse(text);
    // One parser serves all simdjson runs and reuses its buffers. The document belongs to the
    // parser and is valid only until its next parse, so no element may be kept across runs.
    simdjson::dom::parser simd;
    // simdjson needs readable padding after the text. The copy that adds it is made here, outside
    // the timing.
    simdjson::padded_string padded(text);

    struct Row {
        char const* what;
        double seconds;
    };
    // The initializers run the measurements in the order listed; nothing is printed until all of
    // them have finished.
    Row rows[] = {
        { "parse  zevrat-json, text to value tree",
            best_seconds(repetitions,
                [&] {
                    // The result is destroyed at the end of the body, so the time covers freeing
                    // the tree as well as building it. The typed, sorted and nlohmann rows work
                    // the same way.
                    auto v = zj::parse_buffered(text);
                    sink += v->as_object().size();
                }) },
        { "parse  zevrat-json, text to typed Store",
            best_seconds(repetitions,
                [&] {
                    auto v = zj::from_text<Store>(text);
                    sink += v->projects.size();
                }) },
        { "parse  zevrat-json, text to parsed value (sorted)",
            best_seconds(repetitions,
                [&] {
                    auto v = zj::parse(text);
                    sink += v->as_object().size();
                }) },
        { "parse  nlohmann-json",
            best_seconds(repetitions,
                [&] {
                    auto v = nlohmann::json::parse(text);
                    sink += v.size();
                }) },
        { "parse  simdjson (DOM)",
            best_seconds(repetitions,
                [&] {
                    auto v = simd.parse(padded);
                    sink += v.is_object() ? 1 : 0;
                }) },
        { "write  zevrat-json, value tree",
            best_seconds(repetitions, [&] { sink += zj::to_text(*ours_value).size(); }) },
        { "write  zevrat-json, typed Store", best_seconds(repetitions, [&] { sink += zj::to_text(store).size(); }) },
        { "write  nlohmann-json dump()", best_seconds(repetitions, [&] { sink += theirs.dump().size(); }) },
        { "write  simdjson minify(element)",
            best_seconds(repetitions,
                [&] {
                    auto element = simd.parse(padded).value();
                    sink += simdjson::minify(element).size();
                }) },
    };
    // Every row divides the same document size by its time, writers included: 10 MB in 0.02 s
    // prints as 20.00 ms and 500.0 MB/s.
    for (auto const& row : rows)
        std::printf("%-52s %8.2f ms %9.1f MB/s\n", row.what, row.seconds * 1e3, mb / row.seconds);
    std::printf("\n(checksum %zu)\n", sink);
    return 0;
}
